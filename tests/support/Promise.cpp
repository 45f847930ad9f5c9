/*
 * Compares the state of the test host after a filter call with the record of that call and turns
 * each mismatch into a sentence. What the host itself flagged comes first, then the checks for
 * success or failure, then those on the source and its mask, which hold either way. A failed check
 * does not stop the later ones, so one call can yield several sentences.
 */
#include "Promise.h"

namespace qvktest {

std::vector<std::string> BrokenPromises(TestHost& host, const CallRecord& call) {
    std::vector<std::string> broken;
    const auto expect = [&broken](bool kept, const std::string& promise) {
        if (!kept) broken.push_back(promise);
    };
    for (const std::string& violation : host.Violations())
        broken.push_back("host saw: " + violation);

    if (call.ok) {
        // The order matters: CreatedKept throws for a handle the host does not know, so Exists has
        // to come first. The checks that need a real image sit under `created` for the same
        // reason.
        const bool created = call.result != nullptr && host.Exists(call.result) && host.CreatedKept(call.result);
        // A result the host made without a handle stays in its memory and is handed over as a null handle.
        const bool handleless = call.result == nullptr && !host.KeptHandlelessPixels().empty();
        expect(created || handleless, "a successful call hands over a result image it created to keep");
        if (created) {
            expect(!host.IsReleased(call.result) && host.ReleaseRequests(call.result) == 0,
                   "the result handed over is not released");
            expect(host.Model(call.result) == host.Model(call.source), "the result has the source's colour model");
            expect(host.PaddingIntact(call.result), "no byte beside the result's pixels is touched");
        }
        // The result itself still counts as held, since nobody has asked for its release, hence 1.
        // A result without a handle is stored apart from the images EngineHeldImages counts, hence
        // 0.
        expect(host.EngineHeldImages() == (created ? 1 : 0),
               "every created image but the result is released or taken over by the host");
    } else {
        expect(
            call.blur ? call.result == nullptr : call.result == call.resultBefore,
            call.blur ? "a failed blur leaves a null result handle" : "a failed spot filter leaves the handle alone");
        expect(host.EngineHeldImages() == 0, "a failed call releases every image it created");
    }

    expect(host.ReleaseRequests(call.source) == 0, "the source is never released");
    expect(host.Pixels(call.source) == call.sourcePixels, "the source's pixels are never written");
    expect(host.PaddingIntact(call.source), "no byte beside the source's pixels is touched");
    if (call.mask != nullptr) {
        // The mask is the engine's to release only when GetImageMask answered 0 and handed it over, and not
        // when the host then could not describe it (its GetImageInfo failed).
        const std::string maskInfo = "GetImageInfo(#" + std::to_string(reinterpret_cast<uintptr_t>(call.mask)) + ")";
        bool handedOver = false;
        for (const HostCall& c : host.Calls()) {
            // The log is read in call order, so a failed GetImageInfo of the mask takes back a
            // handover only when it comes after the GetImageMask that made it.
            if (c.op == Op::GetImageMask) handedOver = call.maskOwned && !c.injected && !c.threw && c.answer == 0;
            if (c.text == maskInfo && (c.threw || c.answer != 0)) handedOver = false;
        }
        expect(host.ReleaseRequests(call.mask) == (handedOver ? 1 : 0),
               handedOver ? "a mask handed over is released exactly once" : "a mask not handed over is not released");
        expect(host.Pixels(call.mask) == call.maskPixels, "the mask's pixels are never written");
        expect(host.PaddingIntact(call.mask), "no byte beside the mask's pixels is touched");
    }
    return broken;
}

}  // namespace qvktest
