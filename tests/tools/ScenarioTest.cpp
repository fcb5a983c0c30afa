// Scenario files load, round-trip, and a broken one gives a clear error; the
// date, time and credential texts the station reads are checked strictly.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "BasicAuthorization.h"
#include "DateTimeTexts.h"
#include "ScenarioFormat.h"
#include "SimulatorFixture.h"

namespace Keldra {
namespace Simulation {
namespace {

TEST(ScenarioTest, ExampleFileLoadsAndRoundTrips)
{
    const ScenarioFormat::Result loaded = ScenarioFormat::Load(ExampleScenarioPath());
    ASSERT_TRUE(loaded.state) << loaded.error;
    const StationState& state = *loaded.state;
    EXPECT_EQ("0123456789", state.stationId);
    EXPECT_EQ("2.4.1", state.firmwareVersion);
    ASSERT_TRUE(state.credentials);
    EXPECT_EQ("admin", state.credentials->username);
    ASSERT_EQ(2u, state.rooms.size());
    ASSERT_TRUE(state.rooms[0].thermostat);
    EXPECT_EQ("TH000001", state.rooms[0].thermostat->id);
    ASSERT_TRUE(state.rooms[1].powerLevel);
    EXPECT_EQ(128, state.rooms[1].powerLevel->percent);
    EXPECT_FALSE(state.clock.fixed);

    const std::string text = ScenarioFormat::ToText(state, true);
    const ScenarioFormat::Result again = ScenarioFormat::Parse(text);
    ASSERT_TRUE(again.state) << again.error;
    EXPECT_EQ(text, ScenarioFormat::ToText(*again.state, true));
}

TEST(ScenarioTest, MinimalScenarioTakesDefaults)
{
    const ScenarioFormat::Result result =
        ScenarioFormat::Parse(R"({"stationId": "ABCDEFGHIJ", "firmwareVersion": "1.4.0"})");
    ASSERT_TRUE(result.state) << result.error;
    EXPECT_EQ("Keldra", result.state->vendor);
    EXPECT_EQ("Brisgo", result.state->model);
    EXPECT_FALSE(result.state->credentials);
    EXPECT_TRUE(result.state->rooms.empty());
    EXPECT_FALSE(result.state->leavingHome.active);
}

TEST(ScenarioTest, MissingFileIsNamed)
{
    const ScenarioFormat::Result result = ScenarioFormat::Load("/nonexistent/scenario.json");
    EXPECT_FALSE(result.state);
    EXPECT_EQ("cannot read scenario file '/nonexistent/scenario.json': No such file or directory", result.error);
}

TEST(ScenarioTest, BrokenFileNamesFileAndPlace)
{
    const std::string path = testing::TempDir() + "broken-scenario-" + std::to_string(getpid()) + ".json";
    {
        std::ofstream file(path);
        file
            << R"({"stationId": "0123456789", "firmwareVersion": "2.4.1", "rooms": [{"room": 1}, {"room": 2, "thermostat": {"id": "TH2", "setpointTemperature": "21"}}]})";
    }
    const ScenarioFormat::Result result = ScenarioFormat::Load(path);
    std::remove(path.c_str());
    EXPECT_FALSE(result.state);
    EXPECT_EQ("scenario file '" + path + "': rooms[1].thermostat.setpointTemperature: expected a number", result.error);
}

struct BrokenScenarioCase {
    const char* name;
    std::string text;
    const char* expectedError;
};

class BrokenScenarioTest : public ::testing::TestWithParam<BrokenScenarioCase> {};

TEST_P(BrokenScenarioTest, GivesAClearError)
{
    const ScenarioFormat::Result result = ScenarioFormat::Parse(GetParam().text);
    EXPECT_FALSE(result.state);
    EXPECT_EQ(GetParam().expectedError, result.error);
}

std::string WithStation(const std::string& members)
{
    return R"({"stationId": "0123456789", "firmwareVersion": "2.4.1", )" + members + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, BrokenScenarioTest,
    ::testing::Values(
        BrokenScenarioCase{"empty", "", "not valid JSON at offset 0: The document is empty."},
        BrokenScenarioCase{"truncated", R"({"stationId": "0123)",
                           "not valid JSON at offset 19: Missing a closing quotation mark in string."},
        BrokenScenarioCase{"notAnObject", "[]", "top level: expected an object"},
        BrokenScenarioCase{"deeplyNested", std::string(40, '[') + std::string(40, ']'),
                           "JSON nested deeper than 32 levels"},
        BrokenScenarioCase{"invalidUtf8", "{\"stationId\": \"\xff\xfe\"}",
                           "not valid JSON at offset 15: Invalid encoding in string."},
        BrokenScenarioCase{"noStationId", R"({"firmwareVersion": "2.4.1"})", "stationId: missing"},
        BrokenScenarioCase{"shortStationId", R"({"stationId": "012345678", "firmwareVersion": "2.4.1"})",
                           "stationId: expected 10 characters, got \"012345678\""},
        BrokenScenarioCase{"blankInStationId", R"({"stationId": "01234 6789", "firmwareVersion": "2.4.1"})",
                           "stationId: expected printable ASCII without blanks, got \"01234 6789\""},
        BrokenScenarioCase{"noFirmware", R"({"stationId": "0123456789"})", "firmwareVersion: missing"},
        BrokenScenarioCase{"unknownMember", WithStation(R"("colour": "red")"), "top level: unknown member \"colour\""},
        BrokenScenarioCase{"credentialsWithoutPassword", WithStation(R"("credentials": {"username": "admin"})"),
                           "credentials.password: missing"},
        BrokenScenarioCase{"coolingAsText", WithStation(R"("system": {"cooling": "no"})"),
                           "system.cooling: expected true or false"},
        BrokenScenarioCase{"clockBothWays",
                           WithStation(R"("clock": {"offsetSeconds": 5, "date": "24-01-01", "time": "00:00:00"})"),
                           "clock: either \"offsetSeconds\" or \"date\" and \"time\", not both"},
        BrokenScenarioCase{"clockBadTime", WithStation(R"("clock": {"date": "24-01-01", "time": "25:00:00"})"),
                           "clock.time: expected \"hh:mm:ss\", got \"25:00:00\""},
        BrokenScenarioCase{"clockFarOff", WithStation(R"("clock": {"offsetSeconds": 99999999999})"),
                           "clock.offsetSeconds: expected an integer from -3162240000 to 3162240000"},
        BrokenScenarioCase{"roomsAsObject", WithStation(R"("rooms": {})"), "rooms: expected an array"},
        BrokenScenarioCase{"thirteenRooms",
                           WithStation(R"("rooms": [{"room":1},{"room":2},{"room":3},{"room":4},{"room":5},{"room":6},
                                        {"room":7},{"room":8},{"room":9},{"room":10},{"room":11},{"room":12},{"room":13}])"),
                           "rooms: a station has at most 12 rooms, got 13"},
        BrokenScenarioCase{"negativeRoomNumber", WithStation(R"("rooms": [{"room": -1}])"),
                           "rooms[0].room: expected an integer from 0 to 4294967295"},
        BrokenScenarioCase{"actorWithoutNumber", WithStation(R"("rooms": [{"room": 1, "actors": [{}]}])"),
                           "rooms[0].actors[0].number: missing"},
        BrokenScenarioCase{"levelTooHigh", WithStation(R"("rooms": [{"room": 1, "powerLevel": {"level": 256}}])"),
                           "rooms[0].powerLevel.level: expected an integer from 0 to 255"},
        BrokenScenarioCase{"thermostatWithoutSetpoint",
                           WithStation(R"("rooms": [{"room": 1, "thermostat": {"id": "TH000001"}}])"),
                           "rooms[0].thermostat.setpointTemperature: missing"},
        BrokenScenarioCase{"errorCodeAsReal", WithStation(R"("errors": [{"code": -3.5}])"),
                           "errors[0].code: expected an integer"},
        BrokenScenarioCase{"leavingHomeWithoutActive", WithStation(R"("leavingHome": {"date": "24-05-20"})"),
                           "leavingHome.active: missing"},
        BrokenScenarioCase{"leavingHomeBadDate",
                           WithStation(R"("leavingHome": {"active": true, "date": "2024-05-20"})"),
                           "leavingHome.date: expected \"yy-mm-dd\", got \"2024-05-20\""}),
    [](const ::testing::TestParamInfo<BrokenScenarioCase>& testInfo) { return testInfo.param.name; });

struct TextCase {
    const char* text;
    bool date;       // a "yy-mm-dd"
    bool timeOfDay;  // a "hh:mm"
    bool clockTime;  // a "hh:mm:ss"
};

class DateTimeTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DateTimeTextTest, IsCheckedStrictly)
{
    EXPECT_EQ(GetParam().date, IsDateText(GetParam().text));
    EXPECT_EQ(GetParam().timeOfDay, IsTimeOfDayText(GetParam().text));
    EXPECT_EQ(GetParam().clockTime, IsClockTimeText(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, DateTimeTextTest,
    ::testing::Values(TextCase{"24-05-17", true, false, false}, TextCase{"24-02-29", true, false, false},
                      TextCase{"23-02-29", false, false, false}, TextCase{"00-02-29", true, false, false},
                      TextCase{"24-04-31", false, false, false}, TextCase{"24-13-01", false, false, false},
                      TextCase{"24-00-10", false, false, false}, TextCase{"24-5-17", false, false, false},
                      TextCase{"24/05/17", false, false, false}, TextCase{"18:30", false, true, false},
                      TextCase{"00:00", false, true, false}, TextCase{"23:59", false, true, false},
                      TextCase{"24:00", false, false, false}, TextCase{"18:60", false, false, false},
                      TextCase{"18:30:05", false, false, true}, TextCase{"23:59:60", false, false, false},
                      TextCase{"", false, false, false}, TextCase{"+8:30", false, false, false}));

TEST(StationClockTest, OffsetMovesTheMachineTimeAndFixedStays)
{
    // 2024-05-17 18:30:05 UTC
    const auto now = std::chrono::system_clock::from_time_t(1715970605);
    const ClockTexts current = CurrentClockTexts(StationClock{false, 0, {}, {}}, now);
    EXPECT_EQ("24-05-17", current.date);
    EXPECT_EQ("18:30:05", current.time);
    const ClockTexts later = CurrentClockTexts(StationClock{false, 6 * 3600, {}, {}}, now);
    EXPECT_EQ("24-05-18", later.date);
    EXPECT_EQ("00:30:05", later.time);
    const ClockTexts fixed = CurrentClockTexts(StationClock{true, 0, "99-12-31", "23:59:59"}, now);
    EXPECT_EQ("99-12-31", fixed.date);
    EXPECT_EQ("23:59:59", fixed.time);
}

TEST(BasicAuthorizationTest, ReadsUserAndPassword)
{
    const auto credentials = ReadBasicAuthorization("Basic YWRtaW46c2U6Y3JldA==");  // admin:se:cret
    ASSERT_TRUE(credentials);
    EXPECT_EQ("admin", credentials->username);
    EXPECT_EQ("se:cret", credentials->password);
    const auto empty = ReadBasicAuthorization("Basic Og==");  // ":"
    ASSERT_TRUE(empty);
    EXPECT_EQ("", empty->username);
    EXPECT_EQ("", empty->password);
    for (const char* field :
         {"", "Basic", "Basic ", "Basic YWRtaW4", "Basic YW=taW46", "Basic ====", "Digest YWRtaW46"}) {
        EXPECT_FALSE(ReadBasicAuthorization(field)) << field;
    }
    EXPECT_TRUE(IsAuthorized(std::nullopt, ""));
    EXPECT_FALSE(IsAuthorized(StationCredentials{"", ""}, ""));
    EXPECT_TRUE(IsAuthorized(StationCredentials{"", ""}, "Basic Og=="));
}

}  // namespace
}  // namespace Simulation
}  // namespace Keldra
