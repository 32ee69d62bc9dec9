#include "vboard/scene/scene.h"

namespace vb {

Scene::Scene(Board &board) : board_(board) {}

void Scene::configure(const BoardSettings &) {}

}  // namespace vb
