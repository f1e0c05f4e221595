// A file of the lowest floor (Support) that includes the top floor: it must not compile.
#include "Dictation/DictationController.h"
