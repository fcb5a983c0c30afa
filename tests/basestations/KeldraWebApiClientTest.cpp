// The web API client against a real HTTPS server on the loopback interface,
// on a real io_service.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional/optional_io.hpp>
#include <rapidjson/document.h>

#include "StatusExample.h"
#include "TestHttpsStation.h"
#include "basestations/BaseStationRequestError.h"
#include "basestations/KeldraWebApi.h"

using namespace Keldra;
using Keldra::Testing::StatusExampleJson;
using Keldra::Testing::StatusExampleObject;
using Keldra::Testing::TestHttpsStation;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Action = TestHttpsStation::Action;
using Reply = TestHttpsStation::Reply;
using boost::asio::ip::tcp;

const Credentials s_credentials{"user", "secret"};
const char* const s_basicCredentials = "Basic dXNlcjpzZWNyZXQ=";  // user:secret

const boost::system::error_code s_badMessage = boost::system::errc::make_error_code(boost::system::errc::bad_message);
const boost::system::error_code s_unusable = make_error_code(BaseStationRequestError::UnusableMessage);

KeldraWebApi::Timeouts ShortTimeouts() { return KeldraWebApi::Timeouts{2s, 250ms, 250ms}; }

template <typename Message>
struct Outcome {
    int calls = 0;
    boost::optional<Oru::SystemResult<Message>> result;

    bool Succeeded() const { return result && result->HasValue(); }
    boost::system::error_code Error() const { return result ? result->GetError() : boost::system::error_code(); }
    const Message& Value() const { return result->GetValue(); }
};

bool SameJson(const std::string& a, const std::string& b)
{
    rapidjson::Document first;
    rapidjson::Document second;
    first.Parse(a.c_str());
    second.Parse(b.c_str());
    return !first.HasParseError() && !second.HasParseError() && first == second;
}

long PeakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Reply Raw(Action action, std::string raw, std::string repeated = std::string(),
          std::chrono::milliseconds pause = 0ms)
{
    Reply reply;
    reply.action = action;
    reply.raw = std::move(raw);
    reply.repeated = std::move(repeated);
    reply.pause = pause;
    return reply;
}

class KeldraWebApiClient : public ::testing::Test {
protected:
    KeldraWebApiClient() : _station(_ioService)
    {
        _api.emplace(CreateApi(KeldraWebApi::DefaultTimeouts()));
        AnswerEveryRequestWith(TestHttpsStation::Json(StatusExampleJson()));
    }

    void TearDown() override
    {
        RunUntil([this] {
            for (const auto& calls : _callCounts) {
                if (calls() == 0) {
                    return false;
                }
            }
            return true;
        });
        _station.Stop();
        // A handler called late or twice shows up here.
        for (int round = 0; round < 10; ++round) {
            _ioService.restart();
            _ioService.poll();
        }
        for (std::size_t index = 0; index < _callCounts.size(); ++index) {
            EXPECT_EQ(_callCounts[index](), 1) << "handler of request " << index;
        }
    }

    KeldraWebApi CreateApi(const KeldraWebApi::Timeouts& timeouts)
    {
        return CreateApi(timeouts, _station.Endpoint());
    }

    KeldraWebApi CreateApi(const KeldraWebApi::Timeouts& timeouts, const tcp::endpoint& endpoint)
    {
        auto result = KeldraWebApi::Create(_ioService, BaseStationWebParameters(endpoint, s_credentials), timeouts);
        EXPECT_TRUE(result.HasValue());
        return std::move(result.GetValue());
    }

    KeldraWebApi& Api() { return *_api; }

    void AnswerEveryRequestWith(const Reply& reply)
    {
        _station.SetScript([reply](const TestHttpsStation::ReceivedRequest&) { return reply; });
    }

    // A handler that records its calls; TearDown checks it was called once.
    template <typename Message>
    std::pair<std::shared_ptr<Outcome<Message>>, IKeldraWebApi::Handler<Message>> Expect()
    {
        auto outcome = std::make_shared<Outcome<Message>>();
        _callCounts.push_back([outcome] { return outcome->calls; });
        return {outcome, [outcome](Oru::SystemResult<Message> result) {
                    ++outcome->calls;
                    outcome->result = std::move(result);
                }};
    }

    // Runs the event loop until done() holds; false after the time limit.
    bool RunUntil(const std::function<bool()>& done, Clock::duration limit = 20s)
    {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            _ioService.restart();
            _ioService.run_one_for(20ms);
        }
        return true;
    }

    template <typename Message>
    bool RunUntilCalled(const std::shared_ptr<Outcome<Message>>& outcome)
    {
        return RunUntil([&outcome] { return outcome->calls > 0; });
    }

    // Polls the status once and expects the example status back.
    void ExpectAWorkingPoll(KeldraWebApi& api)
    {
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        api.GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        ASSERT_TRUE(outcome->Succeeded()) << outcome->Error().message();
        EXPECT_EQ(outcome->Value(), StatusExampleObject());
    }

    const TestHttpsStation::ReceivedRequest& LastRequest() const { return _station.Requests().back(); }

    boost::asio::io_service _ioService;
    TestHttpsStation _station;
    std::optional<KeldraWebApi> _api;
    std::vector<std::function<int()>> _callCounts;
};

void ExpectTheCommonFields(const TestHttpsStation::ReceivedRequest& request, const tcp::endpoint& endpoint)
{
    EXPECT_EQ(request.Field("host"), "127.0.0.1:" + std::to_string(endpoint.port()));
    EXPECT_EQ(request.Field("user-agent"), "keldra-knx/1");
    EXPECT_EQ(request.Field("accept"), "application/json");
    EXPECT_EQ(request.Field("connection"), "keep-alive");
    EXPECT_EQ(request.Field("authorization"), s_basicCredentials);
}

TEST_F(KeldraWebApiClient, GetShortInfoEndToEnd)
{
    AnswerEveryRequestWith(TestHttpsStation::Json(
        R"({"stationId": "0123456789", "model": "Brisgo", "vendor": "Keldra", "firmwareVersion": "2.4.1"})"));
    auto [outcome, handler] = Expect<KeldraJson::BaseStationShortInfoMessage>();
    Api().GetShortInfo(handler, nullptr);
    EXPECT_EQ(outcome->calls, 0) << "called from inside the request";
    ASSERT_TRUE(RunUntilCalled(outcome));

    ASSERT_TRUE(outcome->Succeeded()) << outcome->Error().message();
    EXPECT_EQ(outcome->Value().firmwareVersion, std::string("2.4.1"));
    EXPECT_EQ(outcome->Value().stationId, std::string("0123456789"));
    EXPECT_EQ(outcome->Value().model, std::string("Brisgo"));
    ASSERT_EQ(_station.Requests().size(), 1u);
    EXPECT_EQ(LastRequest().method, "GET");
    EXPECT_EQ(LastRequest().target, "/api/v1/info");
    EXPECT_EQ(LastRequest().body, "");
    EXPECT_EQ(LastRequest().Field("content-length"), "<absent>");
    ExpectTheCommonFields(LastRequest(), _station.Endpoint());
}

TEST_F(KeldraWebApiClient, GetStatusEndToEnd)
{
    ExpectAWorkingPoll(Api());
    ASSERT_EQ(_station.Requests().size(), 1u);
    EXPECT_EQ(LastRequest().method, "GET");
    EXPECT_EQ(LastRequest().target, "/api/v1/status");
    ExpectTheCommonFields(LastRequest(), _station.Endpoint());
}

TEST_F(KeldraWebApiClient, EveryWriteEndToEnd)
{
    using Issue = std::function<void(KeldraWebApi&, IKeldraWebApi::WriteHandler)>;
    const boost::posix_time::ptime arrival(boost::gregorian::date(2024, 5, 20),
                                           boost::posix_time::hours(18) + boost::posix_time::minutes(30) +
                                               boost::posix_time::seconds(59));
    const struct {
        Issue issue;
        const char* target;
        const char* body;
        const char* answer;
        int expectedStatus;
    } cases[] = {
        {[](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) {
             api.SetSetpointTemperature(Room::Constant<3u>(), 21.5, handler, nullptr);
         },
         "/api/v1/rooms/3/setpoint", R"({"setpointTemperature": 21.5})", R"({"status": 0})", 0},
        {[](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) {
             api.SetPowerLevel(Room::Constant<12u>(), PowerLevel::Constant<7>(), handler, nullptr);
         },
         "/api/v1/rooms/12/powerlevel", R"({"level": 7, "minimumLevel": 0, "maximumLevel": 10})", R"({"status": 1})",
         1},
        {[arrival](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) {
             api.SetLeavingHome(true, arrival, handler, nullptr);
         },
         "/api/v1/leavinghome", R"({"active": true, "date": "24-05-20", "time": "18:30"})", R"({"status": 2})", 2},
        {[](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) {
             api.SetLeavingHome(false, boost::none, handler, nullptr);
         },
         "/api/v1/leavinghome", R"({"active": false})", R"({"status": 7})", 7},
        {[](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) { api.SetCoolingMode(true, handler, nullptr); },
         "/api/v1/settings", R"({"cooling": true})", R"({"status": 0})", 0},
        {[](KeldraWebApi& api, IKeldraWebApi::WriteHandler handler) { api.SetCoolingMode(false, handler, nullptr); },
         "/api/v1/settings", R"({"cooling": false})", R"({"status": 0})", 0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.target);
        AnswerEveryRequestWith(TestHttpsStation::Json(entry.answer));
        auto [outcome, handler] = Expect<WriteResponseStatus>();
        entry.issue(Api(), handler);
        EXPECT_EQ(outcome->calls, 0) << "called from inside the request";
        ASSERT_TRUE(RunUntilCalled(outcome));

        ASSERT_TRUE(outcome->Succeeded()) << outcome->Error().message();
        EXPECT_EQ(static_cast<int>(outcome->Value()), entry.expectedStatus);
        EXPECT_EQ(LastRequest().method, "PUT");
        EXPECT_EQ(LastRequest().target, entry.target);
        EXPECT_TRUE(SameJson(LastRequest().body, entry.body)) << LastRequest().body;
        EXPECT_EQ(LastRequest().Field("content-type"), "application/json");
        EXPECT_EQ(LastRequest().Field("content-length"), std::to_string(LastRequest().body.size()));
        ExpectTheCommonFields(LastRequest(), _station.Endpoint());
    }
    EXPECT_EQ(Api().HandshakeCount(), 1u);
    EXPECT_EQ(_station.AcceptedConnections(), 1u);
}

TEST_F(KeldraWebApiClient, ValuesThatCannotBeSentFailWithoutTraffic)
{
    auto [notANumber, notANumberHandler] = Expect<WriteResponseStatus>();
    Api().SetSetpointTemperature(Room::Constant<1u>(), std::numeric_limits<double>::quiet_NaN(), notANumberHandler,
                                 nullptr);
    auto [infinite, infiniteHandler] = Expect<WriteResponseStatus>();
    Api().SetSetpointTemperature(Room::Constant<1u>(), -std::numeric_limits<double>::infinity(), infiniteHandler,
                                 nullptr);
    auto [noDate, noDateHandler] = Expect<WriteResponseStatus>();
    Api().SetLeavingHome(true, boost::posix_time::ptime(boost::posix_time::not_a_date_time), noDateHandler, nullptr);
    auto [lateYear, lateYearHandler] = Expect<WriteResponseStatus>();
    Api().SetLeavingHome(true, boost::posix_time::ptime(boost::gregorian::date(2100, 1, 1)), lateYearHandler, nullptr);

    const auto invalid = make_error_code(BaseStationRequestError::InvalidRequestValue);
    for (const auto& outcome : {notANumber, infinite, noDate, lateYear}) {
        EXPECT_EQ(outcome->calls, 0) << "called from inside the request";
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_EQ(outcome->Error(), invalid);
    }
    EXPECT_EQ(_station.AcceptedConnections(), 0u);
}

TEST_F(KeldraWebApiClient, HttpStatusesOtherThan200)
{
    const struct {
        unsigned int status;
        boost::system::error_code expected;
    } cases[] = {
        {401, make_error_code(BaseStationRequestError::CredentialsRefused)},
        {403, s_badMessage},
        {404, s_badMessage},
        {500, s_badMessage},
        {503, s_badMessage},
        {302, s_badMessage},
        {201, s_badMessage},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        AnswerEveryRequestWith(TestHttpsStation::Json(StatusExampleJson(), entry.status));
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        Api().GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_EQ(outcome->Error(), entry.expected) << outcome->Error().message();
    }
    EXPECT_EQ(make_error_code(BaseStationRequestError::CredentialsRefused).value(), 2);
    // The answers were read in full: the connection stays.
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, UnusableAnswerBodies)
{
    for (const char* body : {"not json", "[]", "", R"({"responseCode": 0})", R"({"status": 0})"}) {
        SCOPED_TRACE(body);
        AnswerEveryRequestWith(TestHttpsStation::Json(body));
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        Api().GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_EQ(outcome->Error(), s_unusable);
    }
    for (const char* body : {R"({"status": "0"})", R"({"status": 0.5})", "{}"}) {
        SCOPED_TRACE(body);
        AnswerEveryRequestWith(TestHttpsStation::Json(body));
        auto [outcome, handler] = Expect<WriteResponseStatus>();
        Api().SetCoolingMode(true, handler, nullptr);
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_EQ(outcome->Error(), s_unusable);
    }
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, BodiesUpTo64KiBAreRead)
{
    const std::size_t limit = 64 * 1024;
    const struct {
        std::size_t size;
        bool usable;
    } cases[] = {{limit, true}, {limit + 1, false}};
    for (const auto& entry : cases) {
        std::string body = StatusExampleJson();
        body.resize(entry.size, ' ');
        AnswerEveryRequestWith(TestHttpsStation::Json(body));
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        Api().GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        if (entry.usable) {
            EXPECT_TRUE(outcome->Succeeded()) << outcome->Error().message();
        } else {
            EXPECT_EQ(outcome->Error(), s_badMessage);
        }
    }
}

TEST_F(KeldraWebApiClient, PollCancelledInFlightThenTheNextOneWorks)
{
    // The station has begun its answer when the poll is cancelled: the rest
    // of it must not be taken for the next poll's answer.
    _station.SetScript([](const TestHttpsStation::ReceivedRequest& request) {
        if (request.connection == 1) {
            return Raw(Action::SendRawAndHold, "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n{\"responseCode\": 511,");
        }
        return TestHttpsStation::Json(StatusExampleJson());
    });
    CancellationToken token;
    auto [cancelled, cancelledHandler] = Expect<KeldraJson::StatusObject>();
    Api().GetStatus(cancelledHandler, token);
    ASSERT_TRUE(RunUntil([this] { return _station.StreamedBytes() > 0; }));
    EXPECT_EQ(token.InFlightCount(), 1u);

    token.Cancel();
    EXPECT_EQ(cancelled->calls, 0) << "called from inside the abort action";
    ASSERT_TRUE(RunUntilCalled(cancelled));
    EXPECT_EQ(cancelled->Error(), CancellationToken::CancelledError());
    EXPECT_EQ(cancelled->Error().category(), boost::system::generic_category());

    ExpectAWorkingPoll(Api());
    EXPECT_EQ(_station.AcceptedConnections(), 2u);
    EXPECT_EQ(Api().HandshakeCount(), 2u);
}

TEST_F(KeldraWebApiClient, BytesAfterAnAnswerAreNeverTakenForTheNextAnswer)
{
    const auto answer = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string unsolicited = StatusExampleJson();
    unsolicited.replace(unsolicited.find("\"responseCode\": 0"), 17, "\"responseCode\": 511");
    _station.SetScript([&](const TestHttpsStation::ReceivedRequest& request) {
        if (request.connection == 1) {
            return Raw(Action::SendRawAndHold, answer(StatusExampleJson()) + answer(unsolicited));
        }
        return TestHttpsStation::Json(StatusExampleJson());
    });
    ExpectAWorkingPoll(Api());
    ExpectAWorkingPoll(Api());
    EXPECT_EQ(_station.AcceptedConnections(), 2u);
}

TEST_F(KeldraWebApiClient, CancellingAQueuedRequestLeavesTheOthers)
{
    auto [info, infoHandler] = Expect<KeldraJson::BaseStationShortInfoMessage>();
    Api().GetShortInfo(infoHandler, nullptr);
    CancellationToken token;
    auto [status, statusHandler] = Expect<KeldraJson::StatusObject>();
    Api().GetStatus(statusHandler, token);
    auto [write, writeHandler] = Expect<WriteResponseStatus>();
    AnswerEveryRequestWith(TestHttpsStation::Json(R"({"status": 0})"));
    Api().SetCoolingMode(true, writeHandler, nullptr);

    token.Cancel();
    EXPECT_EQ(status->calls, 0) << "called from inside the abort action";
    ASSERT_TRUE(RunUntilCalled(write));
    ASSERT_TRUE(RunUntilCalled(status));
    ASSERT_TRUE(RunUntilCalled(info));
    EXPECT_EQ(status->Error(), CancellationToken::CancelledError());
    EXPECT_TRUE(info->Succeeded());
    EXPECT_TRUE(write->Succeeded());
    ASSERT_EQ(_station.Requests().size(), 2u);
    EXPECT_EQ(_station.Requests()[0].target, "/api/v1/info");
    EXPECT_EQ(_station.Requests()[1].target, "/api/v1/settings");
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, CancelAfterTheAnswerChangesNothing)
{
    CancellationToken token;
    auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
    Api().GetStatus(handler, token);
    ASSERT_TRUE(RunUntilCalled(outcome));
    EXPECT_EQ(token.InFlightCount(), 0u);
    token.Cancel();
    EXPECT_TRUE(outcome->Succeeded());
    ExpectAWorkingPoll(Api());
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, CredentialsApplyToRequestsMadeAfterTheChange)
{
    const Credentials other{"installer", "p:ss\xc3\xa4"};
    auto [first, firstHandler] = Expect<KeldraJson::BaseStationShortInfoMessage>();
    Api().GetShortInfo(firstHandler, nullptr);
    Api().SetCredentials(other);
    EXPECT_TRUE(Api().GetCredentials() == other);
    auto [second, secondHandler] = Expect<KeldraJson::BaseStationShortInfoMessage>();
    Api().GetShortInfo(secondHandler, nullptr);
    ASSERT_TRUE(RunUntilCalled(second));
    ASSERT_TRUE(RunUntilCalled(first));

    Api().SetCredentials(boost::none);
    EXPECT_FALSE(Api().GetCredentials());
    auto [third, thirdHandler] = Expect<KeldraJson::BaseStationShortInfoMessage>();
    Api().GetShortInfo(thirdHandler, nullptr);
    ASSERT_TRUE(RunUntilCalled(third));

    ASSERT_EQ(_station.Requests().size(), 3u);
    EXPECT_EQ(_station.Requests()[0].Field("authorization"), s_basicCredentials);
    EXPECT_EQ(_station.Requests()[1].Field("authorization"), "Basic aW5zdGFsbGVyOnA6c3PDpA==");
    EXPECT_EQ(_station.Requests()[2].Field("authorization"), "<absent>");
}

TEST_F(KeldraWebApiClient, AStationThatStopsAnsweringTimesOut)
{
    const auto timeouts = ShortTimeouts();
    const struct {
        const char* what;
        TestHttpsStation::Greeting greeting;
        Reply reply;
        Clock::duration timeout;
    } cases[] = {
        {"no TLS handshake", TestHttpsStation::Greeting::Silence, Reply(), timeouts.handshake},
        {"no answer", TestHttpsStation::Greeting::Handshake, Raw(Action::Hold, ""), timeouts.request},
        {"header trickling in", TestHttpsStation::Greeting::Handshake,
         Raw(Action::Stream, "HTTP/1.1 200 OK\r\n", "X-Filler: a\r\n", 20ms), timeouts.request},
        {"chunks trickling in", TestHttpsStation::Greeting::Handshake,
         Raw(Action::Stream, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\n \r\n", 20ms),
         timeouts.request},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto api = CreateApi(timeouts);
        _station.SetGreeting(entry.greeting);
        AnswerEveryRequestWith(entry.reply);
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        const auto start = Clock::now();
        api.GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(outcome->Error(), boost::asio::error::timed_out) << outcome->Error().message();
        EXPECT_GE(elapsed, entry.timeout);
        EXPECT_LT(elapsed, entry.timeout + 2s);

        _station.SetGreeting(TestHttpsStation::Greeting::Handshake);
        AnswerEveryRequestWith(TestHttpsStation::Json(StatusExampleJson()));
        ExpectAWorkingPoll(api);
    }
}

TEST_F(KeldraWebApiClient, ConnectionRefused)
{
    tcp::endpoint closedPort;
    {
        tcp::acceptor acceptor(_ioService, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        closedPort = acceptor.local_endpoint();
    }
    auto api = CreateApi(ShortTimeouts(), closedPort);
    CancellationToken token;
    auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
    api.GetStatus(handler, token);
    ASSERT_TRUE(RunUntilCalled(outcome));
    EXPECT_EQ(outcome->Error(), boost::asio::error::connection_refused) << outcome->Error().message();
}

TEST_F(KeldraWebApiClient, ConnectionEndedByTheStation)
{
    const struct {
        const char* what;
        TestHttpsStation::Greeting greeting;
        Reply reply;
        boost::system::error_code expected;
    } cases[] = {
        {"closed during the TLS handshake", TestHttpsStation::Greeting::CloseMidHandshake, Reply(),
         boost::asio::ssl::error::stream_truncated},
        {"TLS stream cut off in the answer", TestHttpsStation::Greeting::Handshake,
         Raw(Action::Truncate, "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n{\"responseCode\": 0,"),
         boost::asio::ssl::error::stream_truncated},
        {"reset after the request", TestHttpsStation::Greeting::Handshake, Raw(Action::Reset, ""),
         boost::asio::error::connection_reset},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto api = CreateApi(ShortTimeouts());
        _station.SetGreeting(entry.greeting);
        AnswerEveryRequestWith(entry.reply);
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        api.GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_EQ(outcome->Error(), entry.expected) << outcome->Error().message();

        _station.SetGreeting(TestHttpsStation::Greeting::Handshake);
        AnswerEveryRequestWith(TestHttpsStation::Json(StatusExampleJson()));
        ExpectAWorkingPoll(api);
    }
}

TEST_F(KeldraWebApiClient, HostileAnswersAreCutOffWithBoundedMemory)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const struct {
        const char* what;
        Reply reply;
    } cases[] = {
        {"100 MB body", Raw(Action::Stream, ok + "Content-Length: 104857600\r\n\r\n", std::string(64 * 1024, ' '))},
        {"endless chunked body",
         Raw(Action::Stream, ok + "Transfer-Encoding: chunked\r\n\r\n", "1000\r\n" + std::string(4096, ' ') + "\r\n")},
        {"endless header", Raw(Action::Stream, ok, "X-Filler: " + std::string(100, 'a') + "\r\n")},
        {"endless header line", Raw(Action::Stream, ok + "X-Filler: ", std::string(4096, 'a'))},
    };
    ExpectAWorkingPoll(Api());
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        const auto peakBefore = PeakResidentKilobytes();
        const auto streamedBefore = _station.StreamedBytes();
        const auto handshakesBefore = Api().HandshakeCount();
        AnswerEveryRequestWith(entry.reply);
        CancellationToken token;
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        const auto start = Clock::now();
        Api().GetStatus(handler, token);
        ASSERT_TRUE(RunUntilCalled(outcome));
        EXPECT_LT(Clock::now() - start, KeldraWebApi::DefaultTimeouts().request) << "cut off by the timeout";
        EXPECT_EQ(outcome->Error(), s_badMessage) << outcome->Error().message();
        // The client dropped the connection rather than reading on.
        ASSERT_TRUE(RunUntil([this] { return _station.StreamEnded(); }));
        EXPECT_LT(_station.StreamedBytes() - streamedBefore, 32u * 1024 * 1024);
        EXPECT_LT(PeakResidentKilobytes() - peakBefore, 32 * 1024);

        AnswerEveryRequestWith(TestHttpsStation::Json(StatusExampleJson()));
        ExpectAWorkingPoll(Api());
        EXPECT_EQ(Api().HandshakeCount(), handshakesBefore + 1);
    }
}

TEST_F(KeldraWebApiClient, AHundredPollsNeedOneHandshake)
{
    CancellationToken token;
    std::vector<std::shared_ptr<Outcome<KeldraJson::StatusObject>>> outcomes;
    // Each poll is made from the previous one's handler, as the polling
    // handler does.
    std::function<void()> poll = [&] {
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        outcomes.push_back(outcome);
        Api().GetStatus(
            [handler = handler, &poll, &outcomes](Oru::SystemResult<KeldraJson::StatusObject> result) {
                handler(result);
                if (outcomes.size() < 100) {
                    poll();
                }
            },
            token);
    };
    poll();
    ASSERT_TRUE(RunUntil([&] { return outcomes.size() == 100 && outcomes.back()->calls > 0; }));
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome->Succeeded());
    }
    EXPECT_EQ(_station.Requests().size(), 100u);
    EXPECT_EQ(_station.AcceptedConnections(), 1u);
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, RequestsMadeTogetherGoOutOneAtATimeInOrder)
{
    AnswerEveryRequestWith(TestHttpsStation::Json(R"({"status": 0})"));
    std::vector<int> answered;
    for (int index = 0; index < 12; ++index) {
        auto [outcome, handler] = Expect<WriteResponseStatus>();
        Api().SetSetpointTemperature(
            *Room::Create(static_cast<unsigned int>(index % 12 + 1)), 20.0 + index,
            [handler = handler, index, &answered](Oru::SystemResult<WriteResponseStatus> result) {
                answered.push_back(index);
                handler(result);
            },
            nullptr);
    }
    ASSERT_TRUE(RunUntil([&] { return answered.size() == 12; }));
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(_station.Requests().size(), 12u);
    for (int index = 0; index < 12; ++index) {
        EXPECT_EQ(_station.Requests()[index].target, "/api/v1/rooms/" + std::to_string(index + 1) + "/setpoint");
    }
    EXPECT_FALSE(_station.SawPipelinedRequest());
    EXPECT_EQ(Api().HandshakeCount(), 1u);
}

TEST_F(KeldraWebApiClient, AConnectionTheStationClosedIsReplaced)
{
    ExpectAWorkingPoll(Api());
    _station.CloseIdleConnections();
    ExpectAWorkingPoll(Api());

    AnswerEveryRequestWith([] {
        auto reply = TestHttpsStation::Json(StatusExampleJson());
        reply.closeConnection = true;
        return reply;
    }());
    ExpectAWorkingPoll(Api());
    ExpectAWorkingPoll(Api());
    EXPECT_EQ(_station.Requests().size(), 4u);
    EXPECT_EQ(_station.AcceptedConnections(), 3u);
    EXPECT_EQ(Api().HandshakeCount(), 3u);
}

TEST_F(KeldraWebApiClient, RequestsOutliveTheHandle)
{
    auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
    CancellationToken token;
    {
        auto api = CreateApi(KeldraWebApi::DefaultTimeouts());
        api.GetStatus(handler, token);
        auto moved = std::move(api);
    }
    ASSERT_TRUE(RunUntilCalled(outcome));
    EXPECT_TRUE(outcome->Succeeded()) << outcome->Error().message();
}

TEST_F(KeldraWebApiClient, WorksWithTheEventLoopOnItsOwnThread)
{
    auto work = boost::asio::make_work_guard(_ioService);
    std::thread eventLoop([this] { _ioService.run(); });
    CancellationToken token;
    for (int poll = 0; poll < 20; ++poll) {
        auto [outcome, handler] = Expect<KeldraJson::StatusObject>();
        std::promise<void> answered;
        boost::asio::post(_ioService, [&, handler = handler] {
            Api().GetStatus(
                [handler, &answered](Oru::SystemResult<KeldraJson::StatusObject> result) {
                    handler(result);
                    answered.set_value();
                },
                token);
        });
        ASSERT_EQ(answered.get_future().wait_for(20s), std::future_status::ready);
    }
    work.reset();
    std::promise<std::size_t> handshakes;
    boost::asio::post(_ioService, [&] { handshakes.set_value(Api().HandshakeCount()); });
    EXPECT_EQ(handshakes.get_future().get(), 1u);
    _ioService.stop();
    eventLoop.join();
}

}  // namespace
