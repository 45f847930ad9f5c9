#include "FaultSweep.h"

#include <string>

namespace qvktest {

bool FaultApplies(const Fault& fault, const HostCall& call) {
    return fault.kind == Fault::Answer || fault.kind == Fault::Throw || call.op == Op::CreateImage;
}

bool FilterGoesOnAfter(const HostCall& call, const Fault& fault, bool resultCreate, bool resultNeedsHandle) {
    if (call.op == Op::ReleaseImage) return true;
    // A working image needs no handle (the engine copies it itself). The result needs none either: it is
    // the host's memory, handed back as a null handle, unless a blurred mask must be attached to it; and a
    // result mask without a handle could not be attached at all.
    if (fault.kind == Fault::CreateWithoutHandle)
        return call.text.find("temporary") != std::string::npos || (resultCreate && !resultNeedsHandle);
    if (fault.kind != Fault::Answer || fault.code != 1) return false;
    switch (call.op) {
        case Op::CopyImageRegion:
        case Op::GetImageMask:
        case Op::BeginProgress:
            return true;
        case Op::UpdateProgress:
            return call.text == "UpdateProgress(0)";
        default:
            return false;
    }
}

}  // namespace qvktest
