// A stand-in tenant on loopback for the client's tests (cpp-httplib): a discovery
// document, a token endpoint, a revocation endpoint and a key set whose answers each
// test sets, with every request counted and every form kept.
#pragma once

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/logto/client.hpp"
#include "ostrel/testing/loopback.hpp"
#include "signing_keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

namespace ostrel::logto::testing {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Signed by the tenant's RSA key.
inline std::string jwt(const json::Value& payload) { return rsa_key().sign(payload); }

// Builds a JWK set, an object whose `keys` array holds the public half of each key in the order
// given. The pointers are only read during the call. Leaving a key out gives a set in which a
// token signed by it finds no match.
inline json::Value key_set(std::initializer_list<const SigningKey*> keys) {
  json::Value set = json::Value::array();
  for (const auto* key : keys) set.push_back(key->jwk());
  return {{"keys", set}};
}

// Every route leads to `serve`, which records the request and then calls the public handler for
// its path. The handler is looked up per request, so assigning a new one changes the answers from
// the next request on. The mutex covers only the counts and forms, so assign handlers while no
// request is running.
class Tenant {
 public:
  Tenant() {
    for (const char* path :
         {"/oidc/.well-known/openid-configuration", "/oidc/token", "/oidc/revoke", "/oidc/jwks", "/moved"}) {
      // `path` points to a string literal, so the captured pointer stays valid for as long as the
      // server runs. The captured `this` needs the tenant to stay where it is, and the mutex
      // member already rules out copying and moving.
      server_.server.Get(path, [this, path](const auto& req, auto& res) { serve(path, req, res); });
      server_.server.Post(path, [this, path](const auto& req, auto& res) { serve(path, req, res); });
    }
    server_.start();
    // The document is built when a request arrives, so its URLs carry the address of the running
    // server.
    discovery = [this](const auto&, auto& res) { res.set_content(document().dump(), "application/json"); };
  }

  std::string endpoint() const { return server_.url(""); }
  std::string issuer() const { return server_.url("/oidc"); }
  json::Value document() const {
    return {{"issuer", issuer()},
            {"authorization_endpoint", server_.url("/oidc/auth")},
            {"token_endpoint", server_.url("/oidc/token")},
            {"end_session_endpoint", server_.url("/oidc/session/end")},
            {"revocation_endpoint", server_.url("/oidc/revoke")},
            {"jwks_uri", server_.url("/oidc/jwks")},
            {"scopes_supported", {"openid", "profile"}}};
  }
  // Keeps its own copy of `doc`, so later changes to the caller's value do not reach the answers.
  void set_document(const json::Value& doc) {
    discovery = [doc](const auto&, auto& res) { res.set_content(doc.dump(), "application/json"); };
  }
  // A token endpoint that answers every request with one status and body.
  void answer_tokens(int status, std::string body) {
    // Status and body are captured by value because the handler runs on a server thread after this
    // call has returned.
    token = [status, body](const auto&, auto& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }
  // The issue time is an hour before expiry: an `exp` of 10000 gives an `iat` of 6400. A past
  // `exp` or another `aud` gives claims for a token that should be refused.
  json::Value id_claims(std::int64_t exp, const std::string& aud = "app-1") const {
    return {{"iss", issuer()}, {"aud", aud}, {"exp", exp}, {"iat", exp - 3600}, {"sub", "user-1"}};
  }

  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Looked up with `find`, since `[]` would add an entry and cannot be used on a const map; a
    // path never asked for counts as 0.
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  // The forms posted to a path, in order, as (name, value) pairs.
  std::vector<url::Pairs> forms(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = forms_.find(path);
    return it == forms_.end() ? std::vector<url::Pairs>{} : it->second;
  }

  Handler discovery;
  // Until a test sets its own answer, every token request fails with a 500.
  Handler token = [](const auto&, auto& res) { res.status = 500; };
  Handler revocation = [](const auto&, auto& res) { res.status = 200; };
  Handler jwks = [](const auto&, auto& res) {
    res.set_content(key_set({&rsa_key(), &ec_key()}).dump(), "application/json");
  };

 private:
  void serve(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    {
      // The lock ends with this block, before the handler runs, so a handler may call `hits` or
      // `forms` without deadlocking and a slow one does not hold up other requests. The request
      // being answered is already counted by then.
      std::lock_guard lock(mutex_);
      ++hits_[path];
      if (req.method == "POST") forms_[path].push_back(url::form_decode(req.body));
    }
    if (path == "/oidc/.well-known/openid-configuration") discovery(req, res);
    else if (path == "/oidc/token") token(req, res);
    else if (path == "/oidc/revoke") revocation(req, res);
    else if (path == "/oidc/jwks") jwks(req, res);
    else res.set_content(document().dump(), "application/json");
  }

  ostrel::testing::Loopback<> server_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::vector<url::Pairs>> forms_;
};

}  // namespace ostrel::logto::testing
