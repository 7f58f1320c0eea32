// A second translation unit for the pointer identity of error texts.
#include "Tamb/base/crError.h"

Tamb::ErrorText OtherUnitFileNotFound()
{
    return Tamb::errFileNotFound;
}
Tamb::ErrorText OtherUnitXmlUnboundPrefix()
{
    return Tamb::errXmlUnboundPrefix;
}
