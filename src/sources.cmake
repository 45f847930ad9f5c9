# The engine's sources, folder by folder in the order of their layers. Every target that compiles the engine
# (the library's objects, the fuzzers) takes this one list; the vector files switch their own instruction set
# (simd/TargetSwitch.h), so no source needs a flag of its own.
set(QVK_ENGINE_SOURCE_NAMES
  # The host-facing foundation: errors, client services, images and region transfer, progress.
  host/QVKClientServices.cpp
  host/QVKImage.cpp
  host/QVKProgress.cpp
  # Which instruction sets this CPU runs, and the one a call uses.
  simd/InstructionSets.cpp
  # The worker pool that a call's pixel work is shared out on, and the bands it is cut into.
  threads/WorkerPool.cpp
  threads/Bands.cpp
  threads/NeighbourPasses.cpp
  # The Gaussian blur: plain kernels, vector fast paths, dispatch table, driver.
  blur/BlurPlainKernels.cpp
  blur/BlurVectorSSE2.cpp
  blur/BlurVectorAVX2.cpp
  blur/BlurVectorAVX512.cpp
  blur/BlurDispatch.cpp
  blur/SeparableConvolution.cpp
  blur/TileGroups.cpp
  # The spot filter: plain kernels, span and vector fast paths, dispatch table, driver.
  spot/SpotPlainKernels.cpp
  spot/RingSpans.cpp
  spot/SpotLanesSSE2.cpp
  spot/SpotLanesAVX2.cpp
  spot/SpotLanesAVX512.cpp
  spot/SpotSpanKernels.cpp
  spot/SpotDispatch.cpp
  spot/SpotFilter.cpp)
list(TRANSFORM QVK_ENGINE_SOURCE_NAMES PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE QVK_ENGINE_SOURCES)
