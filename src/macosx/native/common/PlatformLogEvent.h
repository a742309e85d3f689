// Platform part of a log record on macOS.
//
// Contract: records carry no time stamp, process id or thread id here, so the platform part of
// an event is empty, LogEvent::init and LogEvent::appendFormatted do nothing, and the logging
// start-up hooks (Logger::initializeLogging, Logger::initializingLogging) do nothing.
#pragma once

class PlatformLogEvent {};
