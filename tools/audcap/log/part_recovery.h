// Segments a logger killed in the middle of left under their temporary names (NAME.part): at
// the start they are made the finished files they are up to their last refresh (the header
// brought to what reached the disk), renamed to their final names, given their checksum and
// journaled as recovered. Only regular files of the logger's user, never through a link.
#pragma once

#include <string>

#include "log_journal.h"
#include "options.h"

void RecoverParts(const std::string& strFolder, EFileFormat eFormat, CLogJournal& journal);
