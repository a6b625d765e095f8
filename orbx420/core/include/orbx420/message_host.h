// Message boxes as the core asks for them: the window code supplies the boxes (a Qt dialog, or
// the console for orbxctl), tests a recorder.
#pragma once

#include <string_view>

namespace orbx420 {

enum class MessageIcon { none, error, question, information };
enum class MessageButtons { ok, yes_no };
enum class MessageAnswer { ok, yes, no };

class MessageHost {
public:
    virtual ~MessageHost() = default;
    virtual MessageAnswer show(std::string_view text, std::string_view caption, MessageIcon icon,
                               MessageButtons buttons) = 0;
};

}  // namespace orbx420
