// The line channel of the test programs that play receivers: commands come
// on stdin, answers and events go out as whole lines on the original stdout.
// The libraries print to stdout here and there; OpenAnswers moves that to
// stderr so that nothing but answers reaches the test.
#pragma once

#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace sge {

inline int& AnswerFd()
{
    static int fd = 1;
    return fd;
}

inline std::mutex& AnswerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// First thing in main.
inline void OpenAnswers()
{
    AnswerFd() = dup(1);
    dup2(2, 1);
}

// One line, whole, from any thread.
inline void Say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(AnswerMutex());
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(AnswerFd(), text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

inline std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

}  // namespace sge
