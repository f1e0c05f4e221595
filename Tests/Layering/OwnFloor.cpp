// The same floor's header: it compiles, so the climbing probe fails for its include alone.
#include "Support/Text.h"
