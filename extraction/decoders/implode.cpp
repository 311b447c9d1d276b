#include "extraction/decoders/implode.h"
