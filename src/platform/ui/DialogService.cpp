#include "platform/ui/DialogService.h"

namespace lorvane {

DialogService::~DialogService() = default;

}
