-- wrk script: "shown" reports for the announcement "bench". For the first N seconds (the
-- script's argument) it sends reports; after that, health checks, which count nothing, so
-- that no report is still in flight when wrk stops and every report the service counted
-- is one whose answer wrk read. Each thread counts the reports answered with success.

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  reports_until = os.time() + tonumber(args[1] or "10")
  ok = 0
  refused = 0
end

function request()
  if os.time() < reports_until then
    return wrk.format("POST", "/api/analytics/announcement?announcement_id=bench&action=shown", { ["Content-Length"] = "0" })
  end
  return wrk.format("GET", "/healthz")
end

function response(status, headers, body)
  if body == '{"ok":true}' then
    if status == 200 then ok = ok + 1 else refused = refused + 1 end
  elseif status ~= 200 then
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local answered, failed = 0, 0
  for _, thread in ipairs(threads) do
    answered = answered + thread:get("ok")
    failed = failed + thread:get("refused")
  end
  local e = summary.errors
  io.write(string.format("reports answered with success: %d\n", answered))
  io.write(string.format("refused or failed: %d, socket errors: %d\n", failed, e.connect + e.read + e.write + e.timeout + e.status))
end
