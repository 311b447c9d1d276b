#include "extraction/decoders/method101.h"
