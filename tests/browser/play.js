// play.js: plays a game in a real browser: headless Chromium, driven by puppeteer-core,
// signs in to remote-if.py's page, opens the GlkOte page that plays the game through
// zorv-remote, types each command into the line input and waits for its answer in the story
// window, then prints the status line and the story text as JSON and keeps a screenshot.
//
// node play.js URL CHROMIUM MODULES SCREENSHOT PROFILE COMMAND=ANSWER...
//   MODULES: the node_modules directory that holds puppeteer-core
//   PROFILE: a new empty directory for the browser's profile

const path = require('path');
const [url, chromium, modules, screenshot, profile, ...steps] = process.argv.slice(2);
const puppeteer = require(path.join(modules, 'puppeteer-core'));

const kTimeout = 20000;

async function main() {
    // Without the background-networking flags the browser tries hosts it cannot reach. The
    // sandbox cannot run as root, the only case where it is turned off.
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update',
                  '--disable-sync'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({
        executablePath: chromium, headless: true, userDataDir: profile, args,
    });
    try {
        const page = await browser.newPage();
        page.setDefaultTimeout(kTimeout);
        await page.setViewport({ width: 800, height: 600 });
        await page.goto(url + '/');
        await Promise.all([page.waitForNavigation(), page.click('input[name=signin]')]);
        await page.goto(url + '/play');
        const input = '.BufferWindow input.LineInput:not([disabled])';
        for (const step of steps) {
            const [command, answer] = step.split('=');
            await page.waitForSelector(input);
            await page.type(input, command);
            await page.keyboard.press('Enter');
            await page.waitForFunction(
                (text) => document.querySelector('.BufferWindow').innerText.includes(text),
                {}, answer);
        }
        await page.waitForSelector(input);
        const status = await page.$eval('.GridWindow', (el) => el.innerText);
        const story = await page.$eval('.BufferWindow', (el) => el.innerText);
        await page.screenshot({ path: screenshot });
        process.stdout.write(JSON.stringify({ status, story }) + '\n');
    } finally {
        await browser.close();
    }
}

main().catch((err) => {
    process.stderr.write(String(err && err.stack || err) + '\n');
    process.exit(1);
});
