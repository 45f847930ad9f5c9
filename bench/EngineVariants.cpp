// The one benchmark file that may reach into the engine's internals: the path selector lives in the
// engine's object library, which the benchmarks link instead of the shared library for this reason.
#include "EngineVariants.h"

namespace qvkbench {

namespace {

void SelectEngineDefault() {}

}  // namespace

const std::vector<EngineVariant>& EngineVariants() {
    // Until the engine has fast paths it is the straightforward path itself; "engine-scalar" joins this list,
    // with a select function that forces the scalar path, once the selector exists.
    static const std::vector<EngineVariant> variants = {{"engine", nullptr}};
    return variants;
}

SelectedVariant::SelectedVariant(const EngineVariant& variant) {
    if (variant.select != nullptr) variant.select();
}

SelectedVariant::~SelectedVariant() {
    SelectEngineDefault();
}

bool EngineHasBlur() {
    return &QVKGaussianBlur != nullptr;
}
bool EngineHasSpot() {
    return &QVKSpotFilter != nullptr;
}

}  // namespace qvkbench
