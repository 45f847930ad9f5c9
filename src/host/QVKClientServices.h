// The engine's side of the host boundary: the one exception type, the services-holding bases, the guarded
// calls into the host, services resolution and region transfer.
#ifndef QVK_CLIENT_SERVICES_H
#define QVK_CLIENT_SERVICES_H

#include <cstdint>

#include "QVKFilters.h"

// The only type the engine throws. Handlers never look at the value; file and line exist for whoever
// inspects the exception on its way to the export.
struct QVKException {
    QVKException(const char* raisingFile, int32_t raisingLine, int32_t errorCode)
        : file(raisingFile), line(raisingLine), code(errorCode), flag(false) {}

    const char* file;
    int32_t line;
    int32_t code;
    bool flag;
};

// Each source file defines `kRaisingFile` (its subject's name) so that every raise names its own file.
#define QVK_RAISE(errorCode) throw QVKException(kRaisingFile, __LINE__, static_cast<int32_t>(errorCode))

namespace qvk {

enum ErrorCode : int32_t {
    kNotSupported = 1,
    kInvalidArgument = 2,
    kInvalidDerivedValue = 3,
    kUnsupportedChannelCount = 4,
    kNoPixelMemory = 5,
    kEmptyHostImage = 6,
    kUnusableHostImage = 8,
};

// What a host operation "answers" when it throws instead of returning. It is neither 0 nor 1, so every call
// site treats it as an error answer and the filter call fails with the usual clean-up; outputs the host may
// have half-written are never read.
constexpr int32_t kHostThrew = -0x51564B;  // arbitrary, distinct from the engine's own codes

// The services a call uses: the pointer given, else the process-wide default, else the built-in one.
CQVKClientServices* ResolveServices(CQVKClientServices* given) noexcept;

// The one guard around every call into the host: no host exception unwinds through engine frames.
template <typename HostCall>
int32_t GuardedHostCall(HostCall&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return kHostThrew;
    }
}

// The frame of a filter export: run the body, which builds the call's objects on its own stack and sets
// `result` true once the filter has run; every exception becomes false after the objects built so far have
// been destroyed in reverse order.
template <typename Body>
bool RunExport(Body&& body) noexcept {
    bool result = false;
    try {
        body(result);
    } catch (...) {
    }
    return result;
}

// The engine's own copy of `rows` rows of `rowLength` bytes, each side with its own stride (either sign),
// shared out on the worker pool when the two sides lie apart in memory. A row may overlap its source.
void CopyPixelRows(uint8_t* to, int32_t toRowBytes, const uint8_t* from, int32_t fromRowBytes, int64_t rowLength,
                   int32_t rows) noexcept;

}  // namespace qvk

// Root of every engine object: ties it to one client-services object, chosen once when it is built.
class QVKClientServicesAssert {
public:
    explicit QVKClientServicesAssert(CQVKClientServices* givenServices)
        : services(qvk::ResolveServices(givenServices)) {}
    virtual ~QVKClientServicesAssert() { services = nullptr; }

    QVKClientServicesAssert(const QVKClientServicesAssert&) = delete;
    QVKClientServicesAssert& operator=(const QVKClientServicesAssert&) = delete;

    CQVKClientServices* services;
};

class QVKImageType;

// Base of the two algorithm objects; home of the region transfer.
class QVKClientServicesClient : public QVKClientServicesAssert {
public:
    explicit QVKClientServicesClient(CQVKClientServices* givenServices) : QVKClientServicesAssert(givenServices) {}

    // Copies a width x height rectangle of `source` at (sourceX, sourceY) into `destination` at
    // (destinationX, destinationY): through the host's CopyImageRegion when both images have handles and the
    // host provides it, else byte by byte when both expose their pixels in the same layout. True when the
    // engine made the copy itself.
    bool TransferRegion(QVKImageType& destination, int32_t destinationX, int32_t destinationY,
                        const QVKImageType& source, int32_t sourceX, int32_t sourceY, int32_t width,
                        int32_t height) const;

    // Whether the engine's own copy of that rectangle is possible: both images expose their pixels in one
    // layout and the rectangle lies inside both.
    static bool EngineCanCopy(const QVKImageType& destination, int32_t destinationX, int32_t destinationY,
                              const QVKImageType& source, int32_t sourceX, int32_t sourceY, int32_t width,
                              int32_t height);
};

#endif
