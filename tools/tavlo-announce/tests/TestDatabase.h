#pragma once

// The two stores every store, service and command-line case runs against: a SQLite file
// in a fresh directory, and a fresh schema on the PostgreSQL server named by
// TAVLO_TEST_POSTGRES_URL. Without that variable the PostgreSQL cases are skipped on a
// developer's machine, and fail where CI=true.

#include "Store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace announce_test
{
enum class Backend
{
    sqlite,
    postgres
};

inline std::string nameOf (Backend b) { return b == Backend::sqlite ? "SQLite" : "PostgreSQL"; }

inline std::string randomSuffix()
{
    std::random_device device;
    std::mt19937_64 random (device());
    const auto value = random();
    char text[20];
    std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (value));
    return text;
}

class TestDatabase
{
public:
    explicit TestDatabase (Backend b) : backend (b)
    {
        if (backend == Backend::sqlite)
        {
            directory = std::filesystem::temp_directory_path() / ("tavlo-announce-test-" + randomSuffix());
            std::filesystem::create_directories (directory);
            location = (directory / "announcements.db").string();
            return;
        }

        const char* url = std::getenv ("TAVLO_TEST_POSTGRES_URL");

        if (url == nullptr || *url == '\0')
        {
            const char* ci = std::getenv ("CI");
            unavailable = "TAVLO_TEST_POSTGRES_URL is not set (scripts/pg-test-server.sh start prints it)";
            mustFail = ci != nullptr && std::string (ci) == "true";
            return;
        }

        serverUrl = url;
        schema = "t_" + randomSuffix();

        if (! run ("CREATE SCHEMA " + schema))
        {
            mustFail = true;
            unavailable = "cannot create a schema on " + serverUrl;
            return;
        }

        location =
            serverUrl + (serverUrl.find ('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
    }

    ~TestDatabase()
    {
        if (! schema.empty())
            run ("SET client_min_messages TO warning; DROP SCHEMA " + schema + " CASCADE");

        if (! directory.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (directory, ignored);
        }
    }

    // Empty when the database is ready; else why not.
    std::string unavailable;
    bool mustFail = false;
    std::string location;

private:
    bool run (const std::string& sql) const
    {
        auto* connection = PQconnectdb (serverUrl.c_str());
        bool ok = false;

        if (PQstatus (connection) == CONNECTION_OK)
        {
            auto* result = PQexec (connection, sql.c_str());
            ok = PQresultStatus (result) == PGRES_COMMAND_OK;
            PQclear (result);
        }

        PQfinish (connection);
        return ok;
    }

    Backend backend;
    std::filesystem::path directory;
    std::string serverUrl, schema;
};

// Skips (or, in CI, fails) a test whose database isn't there.
#define ANNOUNCE_REQUIRE_DATABASE(database)         \
    do                                              \
    {                                               \
        if (! (database).unavailable.empty())       \
        {                                           \
            if ((database).mustFail)                \
                FAIL() << (database).unavailable;   \
            GTEST_SKIP() << (database).unavailable; \
        }                                           \
    } while (false)

inline std::string backendName (const ::testing::TestParamInfo<Backend>& info) { return nameOf (info.param); }

} // namespace announce_test
