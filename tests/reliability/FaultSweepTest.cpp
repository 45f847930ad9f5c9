// Every host call of a table of scenarios, made to fail in every way that applies to it, once and from there
// on: the export answers true exactly when every fault it met is one the engine can do without, and keeps
// the public header's promise either way. Cancelling through progress at every report fails cleanly too.
#include <gtest/gtest.h>

#include <iostream>
#include <limits>

#include "FaultSweep.h"
#include "Scenario.h"

namespace {

using qvkreliability::Call;
using qvkreliability::Filter;
using qvkreliability::Mask;
using qvkreliability::Scenario;
using qvktest::Fault;
using qvktest::HostCall;
using qvktest::Layout;
using qvktest::Op;

// A plain blur, masked blurs with every ownership of both masks, host and engine copies, progress on and
// off, one tile and several, 8 and 16 bits, and the spot filter with and without darkening. The sources are
// 12 x 9 (blur, 18 x 15 results) or 7 x 5 (spot), some padded and bottom-up.
const Scenario kScenarios[] = {
    {"BlurPlainOneTileHostCopy8Bit", Filter::Blur, 1, 12, 9, {}, true, false},
    {"BlurPlainTilesEngineCopyProgress16BitBottomUp", Filter::Blur, 7, 12, 9, {3, true}, false, true, 7, 5},
    {"BlurMaskOwnedKeptByHostTilesHostCopyProgress8Bit", Filter::Blur, 3, 12, 9, {}, true, true, 7, 5, Mask::Owned},
    {"BlurMaskNotOwnedReleasedOneTileEngineCopy16Bit",
     Filter::Blur,
     6,
     12,
     9,
     {2},
     false,
     false,
     256,
     256,
     Mask::NotOwned,
     true},
    {"BlurMaskOwnedReleasedTilesEngineCopyProgress16Bit",
     Filter::Blur,
     8,
     12,
     9,
     {0, true},
     false,
     true,
     9,
     8,
     Mask::Owned,
     true},
    {"BlurMaskNotOwnedKeptByHostOneTileHostCopyProgress8Bit",
     Filter::Blur,
     5,
     12,
     9,
     {1},
     true,
     true,
     256,
     256,
     Mask::NotOwned},
    {"SpotDarkeningHostCopyProgress8Bit", Filter::Spot, 3, 7, 5, {}, true, true, 256, 256, Mask::None, false, true},
    {"SpotPlainEngineCopy16BitBottomUp", Filter::Spot, 8, 7, 5, {2, true}, false, false},
    {"SpotDarkeningHostCopy16Bit", Filter::Spot, 7, 7, 5, {}, true, false, 256, 256, Mask::None, false, true},
    {"SpotPlainEngineCopyProgressLightness", Filter::Spot, 4, 7, 5, {1}, false, true},
};

// Answer 1, an error code, the largest and the most negative code, and a throw, for every operation; and
// the answers only CreateImage can give: 0 without a handle, 1 with a handle but no pixels, 1 with pixels but
// no handle (answer 1 without anything is the first fault). From a call on, those apply to every CreateImage.
const std::vector<Fault> kFaults = {Fault::Code(1),
                                    Fault::Code(2),
                                    Fault::Code(std::numeric_limits<int32_t>::max()),
                                    Fault::Code(std::numeric_limits<int32_t>::min()),
                                    Fault::Throws(),
                                    Fault::NullHandle(),
                                    Fault::HandleNoPixels(),
                                    Fault::WithoutHandle()};

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return all;
}

struct Totals {
    int64_t scenarios = 0, positions = 0, runs = 0, cancellations = 0;
};
Totals sweepTotals;

// Printed at the end of the program, for whoever reads the counts of one whole run.
class SweepTotalsPrinter : public testing::Environment {
public:
    void TearDown() override {
        if (sweepTotals.scenarios == 0) return;
        std::cout << "fault sweep: " << sweepTotals.scenarios << " scenarios, " << sweepTotals.positions
                  << " host-call positions, " << sweepTotals.runs << " faulted runs, " << sweepTotals.cancellations
                  << " cancellations\n";
    }
};
const testing::Environment* const kPrinter = testing::AddGlobalTestEnvironment(new SweepTotalsPrinter);

class FaultSweep : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryFaultAtEveryHostCall) {
    const Scenario& scenario = GetParam();
    Call reference(scenario);
    ASSERT_TRUE(reference.Run());
    ASSERT_EQ(reference.BrokenPromises(), std::vector<std::string>{});
    const std::vector<HostCall> calls = reference.host.Calls();
    const std::vector<uint8_t> referencePixels = reference.ResultPixels();

    int64_t runs = 0;
    qvktest::ForEachFaultPosition(calls, kFaults, [&](size_t index, const Fault& fault) {
        if (HasFailure()) return;  // one failing run says enough
        for (bool fromHereOn : {false, true}) {
            SCOPED_TRACE(testing::Message() << fault.Describe() << (fromHereOn ? " from call " : " at call ") << index
                                            << ", " << calls[index].text);
            Call c(scenario);
            const bool createOnly = fault.kind != Fault::Answer && fault.kind != Fault::Throw;
            if (!fromHereOn) {
                c.host.FailAt(index, fault);
            } else if (!createOnly) {
                c.host.FailFrom(index, fault);
            } else {
                c.host.chooseFault = [&c, index, fault](const HostCall& call) -> std::optional<Fault> {
                    if (call.op != Op::CreateImage || c.host.Calls().size() <= index) return std::nullopt;
                    return fault;
                };
            }
            c.Run();
            ++runs;

            const std::vector<HostCall>& log = c.host.Calls();
            ASSERT_GT(log.size(), index);
            ASSERT_EQ(log[index].text, calls[index].text) << "the calls before a fault cannot depend on it";
            bool expected = true;
            bool maskRefused = false;
            bool keptSeen = false;
            for (const HostCall& call : log) {
                const bool kept = call.op == Op::CreateImage && call.text.find("kept") != std::string::npos;
                const bool firstKept = kept && !keptSeen;
                keptSeen = keptSeen || kept;
                if (!call.injected) continue;
                expected = expected && qvktest::FilterGoesOnAfter(call, fault, firstKept, scenario.mask != Mask::None);
                maskRefused = maskRefused || call.op == Op::GetImageMask;
            }
            EXPECT_EQ(c.ok, expected) << Joined(c.host.CallTexts());
            EXPECT_EQ(c.BrokenPromises(), std::vector<std::string>{}) << Joined(c.host.CallTexts());
            if (c.ok && !maskRefused) {
                EXPECT_EQ(c.ResultPixels(), referencePixels) << "a fault the engine does without changes no pixel";
            } else if (c.ok) {
                EXPECT_EQ(c.host.AttachedMask(c.result), nullptr) << "no mask: the plain blur";
            }
            if (HasFailure()) return;  // one failing run says enough
        }
    });
    if (HasFailure()) return;
    ++sweepTotals.scenarios;
    sweepTotals.positions += static_cast<int64_t>(calls.size());
    sweepTotals.runs += runs;
    std::cout << scenario.name << ": " << calls.size() << " host calls, " << runs << " faulted runs\n";
}

// The host cancels by answering 1 to a report after the first: false at every report, promise kept.
TEST_P(FaultSweep, CancelAtEveryReport) {
    const Scenario& scenario = GetParam();
    if (!scenario.progress) return;  // a host that wants no progress cannot cancel through it
    Call reference(scenario);
    ASSERT_TRUE(reference.Run());
    const size_t reports = reference.host.ProgressReports().size();
    ASSERT_GT(reports, 1u);
    for (size_t report = 0; report + 1 < reports; ++report) {
        SCOPED_TRACE(testing::Message() << "cancelled at report " << report + 1 << " of " << reports);
        Call c(scenario);
        c.host.cancelAtReport = static_cast<int32_t>(report);
        EXPECT_FALSE(c.Run());
        EXPECT_EQ(c.host.ProgressReports().size(), report + 2) << "no report after the cancelling one";
        EXPECT_EQ(c.BrokenPromises(), std::vector<std::string>{});
        if (HasFailure()) return;
        ++sweepTotals.cancellations;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
