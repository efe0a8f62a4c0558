// The version of netrel, as the command-line tool and the Python module report it.
#pragma once

inline constexpr const char* NetrelVersion = "0.2.0";
