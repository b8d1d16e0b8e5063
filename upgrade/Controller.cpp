/*
 * Creates the OtaControllers object on construction, frees it on destruction, and starts it after
 * writing and flushing one line to standard output.
 */
#include "upgrade/Controller.h"

#include <cstdio>

#include "upgrade/OtaControllers.h"

Controller::Controller() { Initialization(); }
Controller::~Controller() { Release(); }

void Controller::Initialization()
{
    if (!m_ota)
        m_ota = std::make_unique<OtaControllers>();
}

void Controller::Release() { m_ota.reset(); }

void Controller::Start()
{
    std::printf("Start\n");
    std::fflush(stdout);
    m_ota->Start();
}
