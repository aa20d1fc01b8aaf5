#pragma once
#include "support/Carriers.h"
