// The sign-in client against a real OpenID Connect provider (npm oidc-provider) on
// loopback: the whole flow with PKCE, refresh with rotation, restart, revocation at
// sign-out, and a provider that denies.
#include "ostrel/logto/client.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/logto/testing/oidc_peer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::logto {
namespace {

using namespace std::chrono_literals;
using testing::kPeerClientId;
using testing::OidcPeer;
namespace stdfs = std::filesystem;

const std::vector<std::string> kScopes = {"profile",
                                          "email",
                                          "phone",
                                          "address",
                                          "custom_data",
                                          "identities",
                                          "urn:logto:scope:sessions",
                                          "urn:logto:scope:trusted_devices"};

class ProviderTest : public ::testing::Test {
 protected:
  std::unique_ptr<LogtoClient> client_for(const OidcPeer& peer) {
    auto c = std::make_unique<LogtoClient>(transport, store);
    EXPECT_TRUE(c->configure({peer.endpoint(), kPeerClientId, kScopes}));
    return c;
  }
  // Through the provider's pages as the system browser would go, back to the callback.
  void sign_in(LogtoClient& c, const OidcPeer& peer) {
    auto href = c.sign_in({.redirect_uri = "ostrel://callback",
                           .first_screen = "identifier:sign_in",
                           .identifiers = {"email", "username"},
                           .direct_sign_in = DirectSignIn{"social", "github"}});
    ASSERT_TRUE(href) << href.error().message();
    ASSERT_EQ(mode_of(file), 0600u);
    auto callback = peer.walk(*href);
    ASSERT_TRUE(callback.starts_with("ostrel://callback?")) << callback;
    auto done = c.handle_callback(callback);
    ASSERT_TRUE(done) << done.error().message();
  }
  static unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  Persisted saved() const { return *Persisted::read(*fs::read_file(file)); }

  ostrel::testing::TempDir dir;
  stdfs::path file = dir.path / "auth" / "logto.json";
  std::shared_ptr<FileStore> store = std::make_shared<FileStore>(file);
  std::shared_ptr<HttpClientTransport> transport = *HttpClientTransport::create("Ostrel-Client/1.0.0");
};

TEST_F(ProviderTest, SignsInRefreshesSurvivesARestartAndSignsOutWithRevocation) {
  OidcPeer peer;
  auto client = client_for(peer);
  sign_in(*client, peer);

  auto sent = peer.last_authorization();
  EXPECT_EQ(sent["first_screen"], "identifier:sign_in");
  EXPECT_EQ(sent["identifier"], "email username");
  EXPECT_EQ(sent["direct_sign_in"], "social:github");
  EXPECT_EQ(sent["code_challenge_method"], "S256");

  auto claims = client->id_token_claims();
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["iss"], peer.issuer());
  EXPECT_EQ((*claims)["aud"], kPeerClientId);
  EXPECT_EQ((*claims)["sub"], "user-1");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // A fresh token is handed out without asking the provider.
  const int tokens_before = peer.count("/oidc/token");
  auto access = client->access_token();
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, *saved().tokens.access_token);
  EXPECT_EQ(peer.count("/oidc/token"), tokens_before);

  // A restart reads the file and stays signed in.
  client = client_for(peer);
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(*client->access_token(), *access);

  // Sign-out revokes the refresh token: the provider no longer takes it.
  const auto refresh = *saved().tokens.refresh_token;
  auto end_session = client->sign_out("ostrel://signed-out");
  ASSERT_TRUE(end_session && *end_session);
  EXPECT_EQ(**end_session,
            peer.issuer() + "/session/end?client_id=ostrel-test&post_logout_redirect_uri=ostrel%3A%2F%2Fsigned-out");
  EXPECT_EQ(peer.count("/oidc/token/revocation"), 1);
  EXPECT_FALSE(stdfs::exists(file));
  auto reuse =
      transport->post_form(peer.issuer() + "/token",
                           {{"client_id", kPeerClientId}, {"refresh_token", refresh}, {"grant_type", "refresh_token"}});
  ASSERT_TRUE(reuse);
  EXPECT_EQ(reuse->status, 400);
  EXPECT_EQ(OAuthErrorBody::read(reuse->body).error, "invalid_grant");
}

TEST_F(ProviderTest, ShortLivedAccessTokensAreRefreshedAndTheRotatedTokenSaved) {
  OidcPeer peer({"--access-ttl", "30"});  // never more than the 30 s margin: always stale
  auto client = client_for(peer);
  sign_in(*client, peer);
  std::string previous_refresh = *saved().tokens.refresh_token;
  for (int round = 1; round <= 3; ++round) {
    const int before = peer.count("/oidc/token");
    auto access = client->access_token();
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_EQ(peer.count("/oidc/token"), before + 1) << "round " << round;
    auto now = saved();
    EXPECT_EQ(*now.tokens.access_token, *access);
    EXPECT_NE(*now.tokens.refresh_token, previous_refresh) << "rotated";
    EXPECT_EQ(mode_of(file), 0600u);
    previous_refresh = *now.tokens.refresh_token;
  }
  // A refresh token used up by rotation is refused: the provider's 400 signs the user out.
  Persisted stale = saved();
  stale.tokens.refresh_token = "not-a-token-of-this-provider";
  stale.tokens.access_expires_at = 0;
  ASSERT_TRUE(store->save(*stale.write()));
  client = client_for(peer);
  EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
  EXPECT_FALSE(client->is_authenticated());
}

// The provider's rotation uses the refresh token up, so every refused refresh ends that
// sign-in at the provider; here each case signs in anew.
TEST_F(ProviderTest, ARefreshedIdTokenOfAnotherUserOrIssuerOrUnsignedOrBadlySignedIsRefusedAndEndsTheSession) {
  OidcPeer peer({"--access-ttl", "30"});  // every access_token call refreshes
  auto client = client_for(peer);
  for (const char* mode : {"sub", "iss", "none", "signature"}) {
    SCOPED_TRACE(mode);
    sign_in(*client, peer);
    peer.tamper_id_tokens(mode);
    const int refreshes = peer.count("/oidc/token");
    auto r = client->access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_id_token") << r.error().message();
    EXPECT_EQ(peer.count("/oidc/token"), refreshes + 1);
    // The provider rotated the refresh token in the answer it refused: nothing of that
    // session is kept or sent again.
    EXPECT_FALSE(client->is_authenticated());
    EXPECT_FALSE(client->id_token_claims());
    EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
    EXPECT_EQ(peer.count("/oidc/token"), refreshes + 1);
    peer.tamper_id_tokens("off");
  }
  sign_in(*client, peer);
  auto untampered = client->access_token();
  EXPECT_TRUE(untampered) << untampered.error().message();
}

TEST_F(ProviderTest, AnotherTenantAfterARestartGetsNothingOfTheFirstTenantsTokens) {
  OidcPeer first, second;
  sign_in(*client_for(first), first);
  auto restarted = client_for(second);
  EXPECT_FALSE(restarted->is_authenticated());
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(restarted->access_token().error().code(), "not_authenticated");
  EXPECT_TRUE(restarted->sign_out(std::nullopt));
  EXPECT_EQ(second.count("/oidc/token"), 0);
  EXPECT_EQ(second.count("/oidc/token/revocation"), 0);
}

TEST_F(ProviderTest, ASignInBegunBeforeARestartCompletesAfterIt) {
  OidcPeer peer;
  auto href = client_for(peer)->sign_in({.redirect_uri = "ostrel://callback"});
  ASSERT_TRUE(href);
  auto callback = peer.walk(*href);
  auto restarted = client_for(peer);  // the first process is gone; the pending sign-in is in the file
  auto done = restarted->handle_callback(callback);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*restarted->id_token_claims())["aud"], kPeerClientId);
}

TEST_F(ProviderTest, ADenyingProviderEndsTheSignInWithAnAuthError) {
  OidcPeer peer({"--deny"});
  auto client = client_for(peer);
  auto href = client->sign_in({.redirect_uri = "ostrel://callback"});
  ASSERT_TRUE(href);
  auto callback = peer.walk(*href);
  auto r = client->handle_callback(callback);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "auth_error");
  EXPECT_EQ(r.error().message(), "授权失败:access_denied denied by the test peer");
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(client->handle_callback(callback).error().code(), "no_session");
}

}  // namespace
}  // namespace ostrel::logto
