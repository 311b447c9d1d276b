#include "extraction/decoders/method10.h"
