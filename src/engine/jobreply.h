#pragma once
// Answers an engine request job from a resource handler. Internal to the
// engine layer.
#include "engine/resourcehandler.h"

class QWebEngineUrlRequestJob;

namespace engine {

// Runs the handler and replies, redirects or fails the job by its answer.
void replyFromHandler(QWebEngineUrlRequestJob *job, const ResourceHandlerRef &handler, Request request);

} // namespace engine
