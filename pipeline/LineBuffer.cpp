/*
 * Marks the current line overflowed and lets go of its received characters.
 */
#include "LineBuffer.h"

void LineBuffer::MarkOverflowed()
{
    overflowed_ = true;
    text_.clear();
}
