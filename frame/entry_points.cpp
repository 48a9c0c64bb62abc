#include "frame/host_services.h"
