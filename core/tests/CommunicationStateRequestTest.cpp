/*
 * Checks that CCommunicationStateRequest gives each known request id its name and any other id an
 * empty name. It also checks that the request streams that name, and that eight threads calling it
 * at once all get the full text.
 */
#include <core/CommunicationStateRequest.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using Vxl::CCommunicationStateRequest;

TEST(CommunicationStateRequest, NamesEveryRequestAndNothingElse)
{
    // Ids 3 and 0 lie outside the named set, so they must give an empty string, while getId still
    // returns every id unchanged.
    const std::vector<std::pair<int, std::string>> Cases = {
        {1, "START"},
        {2, "STOP"},
        {128, "SET_PREOPERATIONAL"},
        {129, "RESET_DEVICE"},
        {130, "RESET_COMMUNICATION"},
        {3, ""},
        {0, ""},
    };
    for (const auto& Case : Cases) {
        CCommunicationStateRequest Request(static_cast<CCommunicationStateRequest::Id>(Case.first));
        EXPECT_EQ(Case.second, Request.toString()) << Case.first;
        EXPECT_EQ(Case.first, Request.getId());
    }
}

TEST(CommunicationStateRequest, StreamsItsName)
{
    std::ostringstream Stream;
    Stream << CCommunicationStateRequest(CCommunicationStateRequest::RESET_COMMUNICATION);
    EXPECT_EQ("RESET_COMMUNICATION", Stream.str());
}

TEST(CommunicationStateRequest, FirstUseFromManyThreadsAtOnceIsClean)
{
    std::vector<std::thread> Threads;
    std::vector<std::string> Texts(8);
    for (int i = 0; i < 8; ++i) {
        Threads.emplace_back([&Texts, i] {
            // All eight threads build a request and call toString at the same time, and every
            // stored text must still equal the full name.
            Texts[i] = CCommunicationStateRequest(CCommunicationStateRequest::SET_PREOPERATIONAL).toString();
        });
    }
    for (auto& Thread : Threads) {
        Thread.join();
    }
    for (const auto& Text : Texts) {
        EXPECT_EQ("SET_PREOPERATIONAL", Text);
    }
}
