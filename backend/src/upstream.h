#pragma once
// Calls to the model service (with a model-service key).
#include <string>

#include "loop.h"
#include "options.h"

namespace pelto::backend {

struct UpstreamAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string error;  // set when no answer came
  bool timed_out = false;  // no answer within the model time-out
};

// POSTs `body` (JSON) to `path` of the model service, with the key in
// x-goog-api-key, and gives its answer as it came. The whole call (connect,
// TLS handshake, request and answer) is given up after the model time-out.
Task<UpstreamAnswer> post_to_model_service(const Options& opts, const std::string& path, const std::string& body);

}  // namespace pelto::backend
