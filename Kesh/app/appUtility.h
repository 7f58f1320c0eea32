// Registration of the engine's utility and service tables on the main state.
#pragma once

// Fills the globals with the utility functions, the class and property helpers and the
// service tables in their fixed order, then empties the main state's stack. Called once, on
// the main thread, after the state is created and before any other registration.
void RegisterUtilityFunctions();
