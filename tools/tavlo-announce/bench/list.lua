-- wrk script: the plug-in's list request; counts the answers that are not 200.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  refused = 0
end

function response(status, headers, body)
  if status ~= 200 then refused = refused + 1 end
end

function done(summary, latency, requests)
  local failed = 0
  for _, thread in ipairs(threads) do failed = failed + thread:get("refused") end
  local e = summary.errors
  io.write(string.format("refused or failed: %d, socket errors: %d\n", failed, e.connect + e.read + e.write + e.timeout + e.status))
end
