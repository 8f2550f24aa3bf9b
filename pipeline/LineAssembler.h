#pragma once

class Module3;
class ReceiveSource;

// Turns the serial component's receive notifications into lines: one character
// is taken per notification; a carriage return or a line feed, each on its own,
// ends the line and passes it to the pipeline.
class LineAssembler {
public:
    // An assembler feeding `pipeline`.
    explicit LineAssembler(Module3& pipeline)
        : pipeline_(pipeline)
    {
    }

    // Handles one notification of `source`: acts only on "characters received"
    // with characters waiting, and then takes exactly one of them.
    void OnComm(ReceiveSource& source);

    // Handles one received character.
    void Take(char c);

private:
    Module3& pipeline_;
};
