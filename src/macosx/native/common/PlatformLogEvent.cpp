/*
 * All platform log hooks are no-ops, so records carry no platform part.
 */
#include "PlatformLogEvent.h"

#include "Log.h"

void LogEvent::init(PlatformLogEvent&) {}

void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void Logger::initializeLogging() {}

void Logger::initializingLogging() {}
