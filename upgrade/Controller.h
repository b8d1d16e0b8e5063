// Owns the upgrade service's logic (one OtaControllers) for the life of the
// program. Constructed and started on the main thread.
#pragma once

#include <memory>

class OtaControllers;

class Controller {
public:
    Controller();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    // Writes "Start" and connects to the main program's update pipe.
    void Start();

private:
    void Initialization();
    void Release();
    std::unique_ptr<OtaControllers> m_ota;
};
