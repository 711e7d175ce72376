// The `kvr eval` command; it reads its own options (argv after "eval").
#pragma once

namespace kvrtool {

int commandEval(int argc, char** argv);

}  // namespace kvrtool
