#include "app/Console.h"

#include <iostream>

// Standard output and standard error are the terminal's, or what the shell
// led them to.
void Console::Attach()
{
}

void Console::TellStartError(const std::string& message)
{
    std::cerr << message;
}

void Console::Release()
{
}
