#include "support/short_text.h"
