#pragma once
// The values in force now, handed to the pieces below the shell as arguments: they never
// read the shell's options themselves.
#include "net/SelfUpdate.h"
#include "trace/RunValues.h"

namespace App {

// What a run decides by (run options and service settings). Called on the thread that
// owns them, when a run starts.
Trace::RunValues CurrentRunValues();

// What the update check goes by.
Net::UpdateSettings CurrentUpdateSettings();

}  // namespace App
