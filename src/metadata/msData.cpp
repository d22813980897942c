// Maker-note recognition and the maker tables.
#include "msData.h"

bool TmsInfo::ReadMakerNote()
{
    return false;
}
