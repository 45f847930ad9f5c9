// Progress meter segments: what the host hears for the patterns the filters use.
#include <gtest/gtest.h>

#include "RaisedCode.h"
#include "TestHost.h"
#include "host/QVKProgress.h"

namespace {

using qvktest::Fault;
using qvktest::Op;
using qvktest::RaisedCode;
using qvktest::TestHost;
using Reports = std::vector<int32_t>;

// A root of `rootSteps`, each window divided by a sub-segment of `subSteps[i]` steps, NextWindow(1) after each.
Reports RunWindows(int32_t fullScale, int32_t rootSteps, const std::vector<int32_t>& subSteps) {
    TestHost host;
    host.EnableProgress(fullScale);
    QVKProgressMeterSegment root(&host, rootSteps);
    for (int32_t steps : subSteps) {
        // The sub-segment divides the window the root has at this moment, so it must be built and
        // stepped before NextWindow moves the root on.
        QVKProgressMeterSegment sub(root, steps, steps);
        for (int32_t i = 0; i < steps; ++i)
            sub.Step();
        root.NextWindow(1);
    }
    return host.ProgressReports();
}

TEST(Progress, DocumentedSequences) {
    // Twelve steps in all, each worth 100 / 12 = 8.33. Positions are cut down rather than rounded,
    // so 16.67 is reported as 16.
    EXPECT_EQ(RunWindows(100, 4, {3, 3, 3, 3}), (Reports{0, 8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}));
    // Each step is worth 0.7. The first stays at 0 and is not reported again. The second window
    // ends at 2.8, close enough to count as 3, and the third starts with 3.5, also 3. Its new
    // sub-segment does not know of the earlier 3 and repeats it. Within the fourth window 4.9 and
    // 5.6 both give 5, which is reported once.
    EXPECT_EQ(RunWindows(7, 5, {2, 2, 2, 2, 2}), (Reports{0, 1, 2, 3, 3, 4, 5, 6, 7}))
        << "each sub-segment starts from the root's last report, so a position can repeat";
}

Reports RunSpotPattern(int32_t blurPasses) {
    TestHost host;
    host.EnableProgress(100);
    QVKProgressMeterSegment root(&host, 4);
    {
        QVKProgressMeterSegment rows(root, 10, 10);
        for (int i = 0; i < 10; ++i)
            rows.Step();
    }
    // The rows used the first of four root steps; this window takes the remaining three, so the
    // blur passes share 75 of the 100.
    root.NextWindow(3);
    QVKProgressMeterSegment passes(root, blurPasses, blurPasses);
    for (int i = 0; i < blurPasses; ++i)
        passes.Step();
    return host.ProgressReports();
}

TEST(Progress, SpotFilterPattern) {
    // Ten rows advance 2.5 each up to 25, then five passes advance 15 each.
    EXPECT_EQ(RunSpotPattern(5), (Reports{0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 40, 55, 70, 85, 100}));
    // Without blur passes nothing steps through the second window, so the reports end at 25 and do
    // not reach the full scale.
    EXPECT_EQ(RunSpotPattern(0), (Reports{0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25}));
}

TEST(Progress, AQuarterBelowAPositionCountsAsReachingIt) {
    for (auto [position, expected] : {std::pair{0.9975f, 100}, std::pair{0.9974f, 99}}) {
        TestHost host;
        host.EnableProgress(100);
        QVKProgressMeterSegment root(&host, 1);
        // With a step of 0, Step only reports the position set by hand. 0.9975 * 100 is 99.75, and
        // a quarter more reaches 100; 99.74 falls just short and gives 99.
        root.step = 0.0f;
        root.position = position;
        root.Step();
        EXPECT_EQ(host.ProgressReports(), (Reports{0, expected})) << position;
    }
}

// A root with no steps does not even call BeginProgress, although the host has progress enabled.
TEST(Progress, NoStepsNoHostCalls) {
    TestHost host;
    host.EnableProgress(100);
    QVKProgressMeterSegment root(&host, 0);
    root.Step();
    root.NextWindow(1);
    EXPECT_TRUE(host.Calls().empty());
}

TEST(Progress, HostThatWantsNoReports) {
    struct Case {
        const char* name;
        int32_t beginAnswer;
        bool active;
        int32_t fullScale;
        int32_t firstAnswer;
        std::vector<std::string> calls;
    };
    // These answers mean silence, not failure: nothing is raised and no later report is sent. An
    // answer of 1 to the first report belongs here, whereas the same answer to a later report is
    // raised as an error.
    const Case cases[] = {
        {"not provided", 1, true, 100, 0, {"BeginProgress()"}},
        {"inactive", 0, false, 100, 0, {"BeginProgress()"}},
        {"zero full scale", 0, true, 0, 0, {"BeginProgress()"}},
        {"negative full scale", 0, true, -5, 0, {"BeginProgress()"}},
        {"first report refused", 0, true, 100, 1, {"BeginProgress()", "UpdateProgress(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.beginProgressAnswer = c.beginAnswer;
        host.progressActive = c.active;
        host.fullScale = c.fullScale;
        host.firstUpdateAnswer = c.firstAnswer;
        QVKProgressMeterSegment root(&host, 2);
        QVKProgressMeterSegment sub(root, 4, 4);
        EXPECT_FALSE(sub.active) << "a sub-segment of an inactive parent is inactive";
        for (int i = 0; i < 4; ++i)
            sub.Step();
        root.NextWindow(1);
        root.Step();
        EXPECT_EQ(host.CallTexts(), c.calls);
    }
}

TEST(Progress, ErrorAnswersAreRaised) {
    struct Case {
        const char* name;
        Op op;
        int32_t nth;
        Fault fault;
        int32_t expected;
    };
    const Case cases[] = {
        {"BeginProgress error", Op::BeginProgress, 0, Fault::Code(5), 5},
        {"BeginProgress throws", Op::BeginProgress, 0, Fault::Throws(), qvk::kHostThrew},
        {"first report error", Op::UpdateProgress, 0, Fault::Code(3), 3},
        {"first report throws", Op::UpdateProgress, 0, Fault::Throws(), qvk::kHostThrew},
        {"later report answers 1", Op::UpdateProgress, 1, Fault::Code(1), 1},
        {"later report error", Op::UpdateProgress, 2, Fault::Code(-9), -9},
        {"later report throws", Op::UpdateProgress, 1, Fault::Throws(), qvk::kHostThrew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        // Ten steps on a scale of 10 give a new position each time. Update 0 is therefore the
        // root's opening report, and updates 1 and 2 fall on the first and second Step.
        host.EnableProgress(10);
        host.FailOp(c.op, c.nth, c.fault);
        // The root is built inside the operation because its constructor already calls
        // BeginProgress and sends the report of 0, so it can raise as well.
        EXPECT_EQ(RaisedCode([&] {
                      QVKProgressMeterSegment root(&host, 1);
                      QVKProgressMeterSegment sub(root, 10, 10);
                      for (int i = 0; i < 10; ++i)
                          sub.Step();
                  }),
                  c.expected);
    }
}

// INT32_MAX has no exact float value and rounds up to 2^31, which no longer fits an int32_t. The
// position must be limited before it is converted back.
TEST(Progress, FullScaleAtTheTopOfTheRangeNeverOverflows) {
    TestHost host;
    host.EnableProgress(INT32_MAX);
    QVKProgressMeterSegment root(&host, 3);
    for (int window = 0; window < 3; ++window) {
        QVKProgressMeterSegment sub(root, 7, 7);
        for (int i = 0; i < 7; ++i)
            sub.Step();
        root.NextWindow(1);
    }
    const Reports reports = host.ProgressReports();
    ASSERT_FALSE(reports.empty());
    // An overflow would show up as a drop between neighbours. Equal neighbours are allowed, since
    // a new sub-segment may repeat a position.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i], reports[i - 1]);
    EXPECT_LE(reports.back(), INT32_MAX);
}

TEST(Progress, NextWindowClampsToTheEnd) {
    TestHost host;
    host.EnableProgress(100);
    QVKProgressMeterSegment root(&host, 4);
    root.NextWindow(3);
    EXPECT_FLOAT_EQ(root.windowStart, 0.25f);
    EXPECT_FLOAT_EQ(root.windowEnd, 1.0f);
    // Five more steps of 0.25 would run from 1.0 to 2.25. The end is held at 1.0, which leaves a
    // window of zero width instead of positions past the full scale.
    root.NextWindow(5);
    EXPECT_FLOAT_EQ(root.windowEnd, 1.0f);
    EXPECT_FLOAT_EQ(root.windowSpan, 0.0f);
    EXPECT_EQ(host.ProgressReports(), Reports{0}) << "moving the window reports nothing";
}

}  // namespace
