// The export frame as a host sees it: results, the error text, null handles
// and addresses, and the texts that must stay valid.
#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns a copy, so a text kept from before a call can be compared with the text after it, even
// if the library's own storage has changed in between.
std::string LastError() { return extern_GetLastError(); }

// A failure with a known message: swapping a buffer that does not exist.
void FailWithBadBuffer(OrreryLayer layer, uint32_t index) {
    // ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
    // calling test carries on. Buffer 0 is valid, so the message names index.
    ASSERT_EQ(extern_SwapIntegrationBuffers(layer, 0, index), 0);
}

// Gives each test its own new layer and checks on the way out that deleting it succeeds. A test
// must therefore leave the layer alive, or TearDown would delete it a second time.
class Exports : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use layer without
    // checking it again.
    void SetUp() override { layer = extern_CreateComputationLayer(0); ASSERT_NE(layer, nullptr); }
    void TearDown() override { EXPECT_EQ(extern_DeleteComputationLayer(layer), 1); }
    OrreryLayer layer = nullptr;
};

TEST(Ping, ReturnsItsArgument) {
    // The two extremes would show a value narrowed or changed in sign on its way through the
    // export.
    for (int32_t value : {0, 1, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(Ping(value), value);
}

TEST(BuildTime, HasTheFormOfDateBlankTime) {
    const char* stamp = extern_BuildTime();
    ASSERT_NE(stamp, nullptr);
    const std::string text = stamp;
    // Three for the month, a blank, two for the day, a blank, four for the year, a blank and eight
    // for the time make 20. It is an ASSERT because the fixed positions read below rely on that
    // length.
    ASSERT_EQ(text.size(), 20u) << text;
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto month = months.find(text.substr(0, 3));
    // Only a multiple of 3 starts a month: "Mar" is found at 6 and passes, while "anF" is found at
    // 1 and fails.
    EXPECT_TRUE(month != std::string::npos && month % 3 == 0) << text;
    EXPECT_EQ(text[3], ' ');
    // The day is two characters: a blank before days 1 to 9.
    EXPECT_TRUE(text[4] == ' ' ? text[5] >= '1' && text[5] <= '9'
                               : text[4] >= '1' && text[4] <= '3' && std::isdigit(text[5]))
        << text;
    EXPECT_EQ(text[6], ' ');
    for (int i : {7, 8, 9, 10, 12, 13, 15, 16, 18, 19}) EXPECT_TRUE(std::isdigit(text[i])) << text;
    EXPECT_EQ(text[11], ' ');
    EXPECT_EQ(text[14], ':');
    EXPECT_EQ(text[17], ':');
    EXPECT_LE(std::stoi(text.substr(12, 2)), 23);
    EXPECT_LE(std::stoi(text.substr(15, 2)), 59);
    // Seconds may reach 60, which leaves room for a leap second.
    EXPECT_LE(std::stoi(text.substr(18, 2)), 60);
}

TEST_F(Exports, BuildTimeIsTheSameTextOnEveryCall) {
    const char* first = extern_BuildTime();
    const std::string copy = first;
    FailWithBadBuffer(layer, 9);
    // Both sides are const char*, so this compares addresses; the next line compares the
    // characters with the copy taken before the failure.
    EXPECT_EQ(extern_BuildTime(), first);
    EXPECT_EQ(std::string(first), copy);
}

TEST_F(Exports, CreateWithAnyNonZeroFlagGivesNoLayerAndKeepsLastError) {
    // Puts a known text in place first, so that a refused creation which cleared or replaced it
    // would show.
    FailWithBadBuffer(layer, 5);
    const std::string before = LastError();
    for (int flag : {1, 2, 128, 255}) {
        EXPECT_EQ(extern_CreateComputationLayer(static_cast<uint8_t>(flag)), nullptr);
        EXPECT_EQ(LastError(), before);
    }
}

TEST(DeleteComputationLayer, NullIsAllowed) { EXPECT_EQ(extern_DeleteComputationLayer(nullptr), 1); }

TEST_F(Exports, LastErrorHoldsTheLastFailureAcrossSuccessfulCalls) {
    FailWithBadBuffer(layer, 7);
    EXPECT_EQ(LastError(), "Integration buffer index 7 is outside the range 0 to 4");
    // The largest uint32_t: a message that formatted the index as signed would show -1 instead.
    FailWithBadBuffer(layer, 4294967295u);
    const std::string second = LastError();
    EXPECT_EQ(second, "Integration buffer index 4294967295 is outside the range 0 to 4");

    BodyData body{};
    body.BodyId = 1;
    EXPECT_EQ(extern_WriteBodyDataToArrays(layer, &body, BodyDataFields_All), 1);
    EXPECT_EQ(extern_ReadBodyDataFromArrays(layer, &body, BodyDataFields_All), 1);
    // Indices 0 and 1 both lie in the range 0 to 4, so this swap succeeds where the ones above
    // failed.
    EXPECT_EQ(extern_SwapIntegrationBuffers(layer, 0, 1), 1);
    EXPECT_EQ(extern_Clear(layer), 1);
    EXPECT_EQ(Ping(1), 1);
    EXPECT_EQ(LastError(), second);
}

TEST(Exports_NullHandle, EveryLayerExportFailsWithAMessage) {
    SimulationParameters parameters{};
    CollisionRecord record{};
    // The -7 values are markers: a call that stored even a zero before failing would change them,
    // and the checks at the end would notice.
    int32_t count = -7;
    double error = -7.0;
    BodyId id = -7;
    // Lambdas without captures convert to plain function pointers, so calls with different
    // parameters fit one table. The exports that need the local records or result variables cannot
    // be written that way and are called one by one after the loop.
    const std::vector<std::pair<const char*, int32_t (*)()>> calls = {
        {"write", [] { BodyData b{}; return extern_WriteBodyDataToArrays(nullptr, &b, 0); }},
        {"read", [] { BodyData b{}; return extern_ReadBodyDataFromArrays(nullptr, &b, 0); }},
        {"delete", [] { return extern_DeleteBodyFromArrays(nullptr, 1); }},
        {"clear", [] { return extern_Clear(nullptr); }},
        {"swap", [] { return extern_SwapIntegrationBuffers(nullptr, 0, 1); }},
    };
    for (const auto& [name, call] : calls) {
        // Adds the entry's name to a failure report, since every entry runs the same two checks.
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(LastError(), "The computation layer handle is null");
    }
    EXPECT_EQ(extern_DetectCollisions(nullptr, 1.0, &record, 1, &count), 0);
    EXPECT_EQ(extern_Integrate(nullptr, 1, 1.0, 0, 1, &parameters), 0);
    EXPECT_EQ(extern_CalculateAcceleration(nullptr, 0, &parameters), 0);
    EXPECT_EQ(extern_ResolveTidalEffects(nullptr, 1.0, &parameters), 0);
    EXPECT_EQ(extern_EstimateError(nullptr, 0, 1, &error, &id), 0);
    EXPECT_EQ(LastError(), "The computation layer handle is null");
    // Result variables are written only on success.
    EXPECT_EQ(count, -7);
    EXPECT_EQ(error, -7.0);
    EXPECT_EQ(id, -7);
}

TEST_F(Exports, NullRecordAddressesFailWithAMessage) {
    // The layer is valid throughout this test, so each failure comes from the one null address
    // passed.
    EXPECT_EQ(extern_WriteBodyDataToArrays(layer, nullptr, BodyDataFields_All), 0);
    EXPECT_EQ(LastError(), "The BodyData address is null");
    EXPECT_EQ(extern_ReadBodyDataFromArrays(layer, nullptr, BodyDataFields_All), 0);
    EXPECT_EQ(LastError(), "The BodyData address is null");
    EXPECT_EQ(extern_CalculateAcceleration(layer, 0, nullptr), 0);
    EXPECT_EQ(LastError(), "The SimulationParameters address is null");
    EXPECT_EQ(extern_Integrate(layer, 1, 1.0, 0, 1, nullptr), 0);
    EXPECT_EQ(LastError(), "The SimulationParameters address is null");
    EXPECT_EQ(extern_ResolveTidalEffects(layer, 1.0, nullptr), 0);
    EXPECT_EQ(LastError(), "The SimulationParameters address is null");

    CollisionRecord record{};
    int32_t count = -7;
    EXPECT_EQ(extern_DetectCollisions(layer, 1.0, &record, 1, nullptr), 0);
    EXPECT_EQ(LastError(), "The collision count address is null");
    // Here count has a real address and the record array is the null one, so the unchanged -7
    // below shows that nothing was stored before the failure.
    EXPECT_EQ(extern_DetectCollisions(layer, 1.0, nullptr, 1, &count), 0);
    EXPECT_EQ(LastError(), "The CollisionRecord array address is null");
    EXPECT_EQ(count, -7);

    double error = -7.0;
    BodyId id = -7;
    EXPECT_EQ(extern_EstimateError(layer, 0, 1, nullptr, &id), 0);
    EXPECT_EQ(LastError(), "The error address is null");
    EXPECT_EQ(extern_EstimateError(layer, 0, 1, &error, nullptr), 0);
    EXPECT_EQ(LastError(), "The bodyId address is null");
    EXPECT_EQ(error, -7.0);
    EXPECT_EQ(id, -7);
}

// Two threads failing at once with different messages: the text is always
// one whole message, never a mixture.
TEST(LastErrorText, IsNeverTornByConcurrentFailures) {
    const std::string a = "Integration buffer index 5 is outside the range 0 to 4";
    const std::string b = "The computation layer handle is null";
    OrreryLayer layer = extern_CreateComputationLayer(0);
    // The bad index is the first argument here and the second in FailWithBadBuffer; the expected
    // message has the same form for both.
    std::thread first([&] { for (int i = 0; i < 20000; ++i) extern_SwapIntegrationBuffers(layer, 5, 0); });
    std::thread second([&] { for (int i = 0; i < 20000; ++i) extern_Clear(nullptr); });
    first.join();
    second.join();
    // Read after both joins, so no failure is still writing. Either thread may have failed last,
    // hence two accepted texts. This thread has caused no failure in this test, so the check
    // relies on the error text being shared between threads.
    const std::string text = LastError();
    EXPECT_TRUE(text == a || text == b) << text;
    extern_DeleteComputationLayer(layer);
}

}  // namespace
