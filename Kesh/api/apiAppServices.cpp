/*
 * Keeps the pointer behind GetAppServices(), never null because SetAppServices(nullptr) puts the
 * default object back.
 */
#include "Kesh/api/apiAppServices.h"

namespace Kesh {

namespace {

IAppServices s_NoApp;
IAppServices* s_pAppServices = &s_NoApp;

} // namespace

void SetAppServices(IAppServices* pServices)
{
    s_pAppServices = pServices ? pServices : &s_NoApp;
}

IAppServices& GetAppServices()
{
    return *s_pAppServices;
}

} // namespace Kesh
