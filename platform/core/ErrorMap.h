// ErrorMap: turns a local file's errno into the layer's numbers.
#pragma once

#include "platform/core/LayerTypes.h"

namespace tarvix::net {

namespace ErrorMap {

// Which side of a transfer a local file is on: a missing source is a missing file, a
// missing target folder is a missing path.
enum class LocalRole { Source, Target };
DWORD fromLocalErrno(int error, LocalRole role);
}  // namespace ErrorMap

}  // namespace tarvix::net
