// The discovery service and the group controller keep the observer they are
// given for the life of the process and may call it on their threads at any
// time, while a page that observes them dies with its main window. A page
// therefore hands them a relay that lives as long as they do: the relay
// passes each call on to the pages that exist at that moment, and a page
// that leaves waits for a call to it that is under way.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

template <class Page>
class PageRelay {
public:
    void Add(Page* page)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.push_back(page);
    }

    void Remove(Page* page)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.erase(std::remove(m_pages.begin(), m_pages.end(), page), m_pages.end());
    }

protected:
    // Runs the call for every page, with the relay's lock held: the call
    // must not wait for the thread that destroys pages.
    template <class Call>
    void ForEach(Call call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Page* page : m_pages)
            call(page);
    }

private:
    std::mutex m_mutex;  // guards m_pages
    std::vector<Page*> m_pages;
};
