import { bridgeState, expect, test } from "../support/fixtures";

const EMAIL = "demo@velbrook.test";
const PASSWORD = "velbrook-demo";

test("signs in with Enter and shows the settings screen with a live channel", async ({
  openPage,
  service,
}) => {
  const page = await openPage();
  await expect(page.getByText("Sign in to receive desktop notifications")).toBeVisible();
  await expect(page.getByLabel("Email")).toBeFocused();
  await page.getByLabel("Email").fill(EMAIL);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByLabel("Password").press("Enter");

  await expect(page.locator(".user-info")).toHaveText("Signed in as Demo User");
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  expect(await bridgeState(page, (f) => f.stores["auth.json"])).toEqual({
    userEmail: EMAIL,
    displayName: "Demo User",
    userId: "u-demo",
  });
  const creds = await bridgeState(page, (f) => f.credentials);
  expect(Object.keys(creds).sort()).toEqual(["access_token", "refresh_token"]);
  const login = service.control.requests().find((r) => r.path === "/auth/login")!;
  expect(login.headers).toEqual({ "content-type": "application/json", origin: expect.any(String) });
  expect(service.control.sockets()).toEqual([{ id: expect.any(String), userId: "u-demo" }]);
});

test("the browser's own validation refuses an empty or malformed address", async ({ openPage, service }) => {
  const page = await openPage();
  await page.getByLabel("Email").fill("not-an-address");
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByLabel("Email").fill("");
  await page.getByLabel("Password").press("Enter");
  await expect(page.getByRole("button", { name: "Sign In" })).toBeEnabled();
  expect(service.control.requests().filter((r) => r.path === "/auth/login")).toEqual([]);
});

const failures = [
  { name: "wrong password", rule: null, password: "wrong", message: "Invalid email or password" },
  {
    name: "refusal without a message",
    rule: { status: 401, body: { success: false } },
    message: "Login failed",
  },
  { name: "success without data", rule: { status: 200, body: { success: true } }, message: "Login failed" },
  {
    name: "success without the user",
    rule: { status: 200, body: { success: true, data: { access_token: "a", refresh_token: "r" } } },
    message: "Could not connect to server",
  },
  {
    name: "a reply that is not JSON",
    rule: { status: 502, body: "<h1>Bad gateway</h1>" },
    message: "Could not connect to server",
  },
];

for (const f of failures) {
  test(`sign-in failure: ${f.name}`, async ({ openPage, service }) => {
    if (f.rule) service.control.failNext({ path: "/auth/login", ...f.rule });
    const page = await openPage();
    await page.getByLabel("Email").fill(EMAIL);
    await page.getByLabel("Password").fill(f.password ?? PASSWORD);
    await page.getByRole("button", { name: "Sign In" }).click();
    await expect(page.locator(".error")).toHaveText(f.message);
    await expect(page.getByLabel("Password")).toHaveValue(f.password ?? PASSWORD);
    await expect(page.getByRole("button", { name: "Sign In" })).toBeEnabled();
    expect(await bridgeState(page, (fake) => fake.credentials)).toEqual({});
  });
}

test("sign-in failure: service unreachable", async ({ openPage }) => {
  const page = await openPage({ config: { apiOrigin: "http://127.0.0.1:9" } });
  await page.getByLabel("Email").fill(EMAIL);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign In" }).click();
  await expect(page.locator(".error")).toHaveText("Could not connect to server");
});
