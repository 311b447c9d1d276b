#include "extraction/decoders/method11.h"
