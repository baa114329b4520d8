// The announcement feed in a build configured with TAVLO_ENABLE_ANNOUNCEMENTS off.

#include "AnnouncementFeed.h"
#include "FeedTestSupport.h"

#include <gtest/gtest.h>

#if TAVLO_ENABLE_ANNOUNCEMENTS
    #error "this test is built with the announcement feed switched off"
#endif

// Both a feed pointed at the running service and a default-constructed one must report themselves
// disabled. Neither fetch nor track may then call back or send a request.
TEST (AnnouncementFeedSwitchedOff, NoRequestReachesTheService)
{
    feedtest::LocalAnnouncementService service;
    ASSERT_TRUE (service.isRunning()) << "the local announcement service did not start";
    // The service is set up to answer with a valid one-entry list. An empty request log at the end
    // therefore shows that nothing was sent, not that a request failed.
    ASSERT_TRUE (service.control (
        feedtest::settings ({ { "body", R"({"announcements": [{"id": "a1", "title": "Hello"}]})" } })));

    AnnouncementFeed feed (service.origin());
    EXPECT_FALSE (feed.isEnabled());
    EXPECT_FALSE (AnnouncementFeed().isEnabled());

    bool calledBack = false;
    feed.fetch ([&calledBack] (std::optional<AnnouncementFeed::List>) { calledBack = true; });
    feed.track ("a1", "shown");
    feedtest::runFor (1000);

    EXPECT_FALSE (calledBack);
    EXPECT_TRUE (service.requests().empty());
}
