#include "vboard/soc/preview_engine.h"

namespace vb {

PreviewEngine::PreviewEngine(Board &board, class VideoBlocks &blocks, class SensorModel &sensor, class Scene &scene) : board_(board) {}

void PreviewEngine::configure(const BoardSettings &) {}

}  // namespace vb
