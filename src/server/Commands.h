#pragma once
// The commands of the server program beside serving: the support team's accounts in
// the store the settings name (the same settings as the server's, so that a command
// reaches the server's store, PostgreSQL password file included).
namespace Server {

// True when argv[1] names a command; RunCommand then does it and gives the exit code.
bool IsCommand(int argc, char** argv);
int RunCommand(int argc, char** argv);

}  // namespace Server
