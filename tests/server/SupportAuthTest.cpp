// The support team's logins over a real store: password hashes, sessions that live by
// the clock and die at logout, and guessing slowed per name and per address.
#include <gtest/gtest.h>

#include "history/Sqlite.h"
#include "server/ServerTestSupport.h"
#include "server/support/SupportAuth.h"

namespace {

using Server::LoginOutcome;

class SupportAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_store->Open(error)) << error;
    ASSERT_TRUE(m_store->PutUser("anna", Server::HashPassword("верный пароль")));
  }

  TestSupport::TempDir m_tmp;
  std::unique_ptr<Server::IStore> m_store =
      Server::MakeSqliteStore((m_tmp.Path() / "data").string());
  std::time_t m_now = 1'800'000'000;
  Server::AuthPolicy m_policy{3600, 600, 3, 5};
  Server::SupportAuth m_auth{*m_store, [this] { return m_now; }, m_policy};
};

TEST_F(SupportAuthTest, PasswordHashIsArgon2idAndVerifiesOnlyItsPassword) {
  const std::string hash = Server::HashPassword("secret");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_TRUE(Server::VerifyPassword(hash, "secret"));
  EXPECT_FALSE(Server::VerifyPassword(hash, "Secret"));
  EXPECT_FALSE(Server::VerifyPassword("", "secret"));
  EXPECT_FALSE(Server::VerifyPassword("$argon2id$garbage", "secret"));
  EXPECT_NE(Server::HashPassword("secret"), hash);  // salted
}

TEST_F(SupportAuthTest, SessionLivesUntilExpiryOrLogoutAndOnlyItsHashIsStored) {
  const Server::LoginResult login = m_auth.Login("anna", "верный пароль", "10.0.0.1");
  ASSERT_EQ(login.Outcome, LoginOutcome::Ok);
  ASSERT_EQ(login.Token.size(), 64u);
  EXPECT_EQ(login.Session.ExpiresAt, m_now + 3600);
  EXPECT_FALSE(login.Session.CsrfToken.empty());
  EXPECT_EQ(ServerTest::QueryInt(m_tmp.Path() / "data",
                                 "SELECT count(*) FROM sessions WHERE token_hash = '" +
                                     login.Token + "' OR csrf_token = '" + login.Token + "'"),
            0);
  EXPECT_EQ(ServerTest::QueryInt(m_tmp.Path() / "data", "SELECT count(*) FROM sessions"), 1);

  const auto session = m_auth.Session(login.Token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->User, "anna");
  std::string altered = login.Token;
  altered.back() = altered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(m_auth.Session(altered));
  EXPECT_FALSE(m_auth.Session(""));

  m_now += 3599;
  EXPECT_TRUE(m_auth.Session(login.Token));
  m_now += 1;
  EXPECT_FALSE(m_auth.Session(login.Token));  // expired

  const Server::LoginResult again = m_auth.Login("anna", "верный пароль", "10.0.0.1");
  ASSERT_EQ(again.Outcome, LoginOutcome::Ok);
  EXPECT_NE(again.Token, login.Token);
  m_auth.Logout(again.Token);
  EXPECT_FALSE(m_auth.Session(again.Token));
}

TEST_F(SupportAuthTest, FailedLoginsThrottleTheNameAndTheAddress) {
  // Three wrong passwords for anna: the fourth try is refused unchecked, the right
  // password included, until the window has passed.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_auth.Login("anna", "guess", "10.0.0.1").Outcome, LoginOutcome::Wrong);
  EXPECT_EQ(m_auth.Login("anna", "верный пароль", "10.0.0.2").Outcome, LoginOutcome::Throttled);
  m_now += 601;
  EXPECT_EQ(m_auth.Login("anna", "верный пароль", "10.0.0.2").Outcome, LoginOutcome::Ok);

  // One address guessing many names (unknown ones included) is stopped as well.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(m_auth.Login("user" + std::to_string(i), "x", "10.9.9.9").Outcome,
              LoginOutcome::Wrong);
  EXPECT_EQ(m_auth.Login("anna", "верный пароль", "10.9.9.9").Outcome, LoginOutcome::Throttled);
  EXPECT_EQ(m_auth.Login("anna", "верный пароль", "10.0.0.3").Outcome, LoginOutcome::Ok);
}

}  // namespace
