-- wrk script: GET /api/health on keep-alive connections (wrk sends the Host
-- header of the URL, which the local API accepts).
wrk.method = "GET"
wrk.path = "/api/health"
wrk.headers["Accept"] = "application/json"

done = function(summary, latency, requests)
  io.write(string.format("requests_per_sec=%.1f\n", summary.requests / (summary.duration / 1e6)))
  io.write(string.format("non_2xx=%d errors=%d\n", summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
