// The game's application object.
#pragma once

#include "Kesh/app/appGameApp.h"

class OstraApp : public Kesh::CGameApp
{
public:
    ~OstraApp() override;
    void InitLua() override;
};

// Creates the application object and runs it.
void OstraAppMain();
// The product's name: the user folder, the registry key and the window title start from it.
inline constexpr const char* szOstraAppName = "Ostra";
