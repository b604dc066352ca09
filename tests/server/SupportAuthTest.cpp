// The support team's logins over a real store: password hashes, sessions that live by
// the clock and die at logout, and guessing slowed per name from an address and per
// address.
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

// Guessing is slowed per name from one address and per address, never per name alone:
// whoever guesses from elsewhere cannot lock out a member who knows his password.
// (The policy here: 3 failures of a name from one address, 5 of one address.)
TEST_F(SupportAuthTest, GuessesFromOneAddressNeverLockOutTheMemberElsewhere) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_auth.Login("anna", "guess", "203.0.113.9").Outcome, LoginOutcome::Wrong);
  struct Try {
    const char* what;
    std::string address;
    std::string password;
    LoginOutcome outcome;
  };
  const std::vector<Try> tries = {
      {"the guesser, even with the password", "203.0.113.9", "верный пароль",
       LoginOutcome::Throttled},
      {"anna from her own address", "10.0.0.2", "верный пароль", LoginOutcome::Ok},
      {"anna from a third address", "10.0.0.3", "верный пароль", LoginOutcome::Ok},
      {"a mapped form of the guesser's address", "::ffff:203.0.113.9", "верный пароль",
       LoginOutcome::Throttled},
  };
  for (const Try& t : tries)
    EXPECT_EQ(m_auth.Login("anna", t.password, t.address).Outcome, t.outcome) << t.what;

  // Renewing the guesser's lock each quarter hour changes nothing for anna elsewhere.
  for (int round = 0; round < 3; ++round) {
    m_now += 601;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(m_auth.Login("anna", "guess", "203.0.113.9").Outcome, LoginOutcome::Wrong);
    EXPECT_EQ(m_auth.Login("anna", "верный пароль", "10.0.0.2").Outcome, LoginOutcome::Ok);
  }
  m_now += 601;
  EXPECT_EQ(m_auth.Login("anna", "верный пароль", "203.0.113.9").Outcome, LoginOutcome::Ok);
}

TEST_F(SupportAuthTest, OneAddressGuessingManyNamesIsStopped) {
  struct Case {
    const char* what;
    std::vector<std::string> guessers;  // each fails once per name, names user0, user1, ...
    std::string then;                    // anna's address afterwards
    LoginOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"one IPv4 address, five names", {"10.9.9.9"}, "10.9.9.9", LoginOutcome::Throttled},
      {"another address is free", {"10.9.9.8"}, "10.9.9.7", LoginOutcome::Ok},
      // One line's /64 is one guesser, whatever address of it he takes.
      {"addresses of one IPv6 /64", {"2001:db8:7:1::1", "2001:db8:7:1::2", "2001:db8:7:1::3"},
       "2001:db8:7:1::ffff", LoginOutcome::Throttled},
      {"the next /64", {"2001:db8:7:2::1"}, "2001:db8:7:3::1", LoginOutcome::Ok},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      const std::string& from = c.guessers[static_cast<size_t>(i) % c.guessers.size()];
      EXPECT_EQ(m_auth.Login("user" + std::to_string(i), "x", from).Outcome, LoginOutcome::Wrong)
          << c.what;
    }
    EXPECT_EQ(m_auth.Login("anna", "верный пароль", c.then).Outcome, c.outcome) << c.what;
    m_now += 601;
  }
}

}  // namespace
