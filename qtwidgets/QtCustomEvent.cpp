/*
 * Carries an event number and an optional string through Qt's event queue; the number is cast to
 * QEvent::Type, so type() hands it to event filters unchanged.
 */
#include "qtwidgets/QtCustomEvent.h"

QtCustomEvent::QtCustomEvent(EventType type) : QEvent(static_cast<QEvent::Type>(type)) {}

QtCustomEvent::QtCustomEvent(EventType type, const QString& data)
    : QEvent(static_cast<QEvent::Type>(type)), m_data(data)
{
}

QtCustomEvent::QtCustomEvent(const QtCustomEvent& other) = default;

QtCustomEvent& QtCustomEvent::operator=(const QtCustomEvent& other) = default;

QtCustomEvent::~QtCustomEvent() = default;

QString QtCustomEvent::GetData() const { return m_data; }
