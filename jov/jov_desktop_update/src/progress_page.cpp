// The update progress page: what the progress window shows while an update installs.
#include "jov_desktop/update.hpp"

namespace jov_desktop::update {

namespace {

// The functions in the page's script are its interface to `progress_script`, which calls
// `updateProgress`, `updateMessage` and `updateError` by name; renaming one here alone stops those
// reports from showing. A report of 42.7 arrives as `updateProgress(42);` and sets the bar to 42%
// of its track. Messages go in through `textContent`, so markup in them appears as plain text. The
// display test finds the bar on the screen by its blue and expects a run of 112 to 124 pixels at
// 42%, so a change of the bar's colour, the track's 80% width or the borders must be matched
// there.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>Orvane Yelm</title>
    <style>
      @import url("https://fonts.googleapis.com/css2?family=Inter:wght@400;600&display=swap");

      :root {
        --color-bg: #fff;
        --color-input-bg: #f7f7f7;
        --color-input-border: #e1e1e1;
        --color-fg: #000;
        --color-fg-muted: #666;
      }

      @media (prefers-color-scheme: dark) {
        :root {
          --color-bg: #000;
          --color-input-bg: #1f1f1f;
          --color-input-border: #333;
          --color-fg: #fff;
          --color-fg-muted: #d0d0d0;
        }

        .logo {
          filter: invert(1);
        }
      }

      * {
        box-sizing: border-box;
        margin: 0;
      }

      html {
        font-family: "Inter", sans-serif;
        line-height: 1.5;
      }

      body {
        display: flex;
        flex-direction: column;
        align-items: center;
        justify-content: center;
        padding: 2rem 0;
        border: 1px solid var(--color-input-border);
        overflow: hidden;
        height: 100vh;
        width: 100vw;
        background: var(--color-bg);
      }

      .logo {
        width: 64px;
        height: 64px;
        max-width: 4rem;
        max-height: 4rem;
        margin-bottom: 0.5rem;
      }

      h1 {
        color: var(--color-fg);
        font-weight: 600;
        letter-spacing: -0.025em;
        font-size: 1.25rem;
        margin-top: 0.5rem;
      }

      .progress-bar-container {
        margin-top: 1.75rem;
        width: 80%;
        height: 0.5rem;
        border-radius: 99999px;
        border: 1px solid var(--color-input-border);
        background: var(--color-input-bg);
        position: relative;
      }

      #progress-bar {
        background: #007aff;
        border-radius: 99999px;
        position: absolute;
        top: -1px;
        bottom: -1px;
        left: -1px;
        width: 0%;
        transition: width 0.5s ease;
      }

      #message {
        font-size: 0.825rem;
        margin-top: 1rem;
        max-width: 30ch;
        align-self: center;
        text-align: center;
        color: var(--color-fg-muted);
      }
    </style>
  </head>
  <body>
    <svg class="logo" width="64" height="64" viewBox="0 0 24 24" fill="black" xmlns="http://www.w3.org/2000/svg">
      <path d="M4 3h16a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm2.3 4.2-1.1 1.1L8.9 12l-3.7 3.7 1.1 1.1L11.1 12 6.3 7.2zM12 15.5V17h6v-1.5h-6z" />
    </svg>
    <h1>Orvane Yelm is updating</h1>
    <div class="progress-bar-container"><div id="progress-bar"></div></div>
    <p id="message">Downloading update...</p>
    <script>
      function updateProgress(progress) {
        document.getElementById("progress-bar").style.width = progress + "%";
      }

      function updateMessage(message) {
        document.getElementById("message").textContent = message;
      }

      function updateError(message) {
        updateMessage(message);
      }

      function retryUpdate() {}

      function demo() {
        let progress = 0;
        const timer = setInterval(() => {
          progress = Math.min(100, progress + Math.random() * 10);
          updateProgress(Math.trunc(progress));
          if (progress >= 100) clearInterval(timer);
        }, 250);
      }
    </script>
  </body>
</html>
)html";

}  // namespace

// The view points into a string literal and stays valid for the whole process;
// `run_progress_window` copies it into the webview's attributes. The `html` delimiter lets the
// page hold quotes and parentheses freely, as only a closing parenthesis followed by that word and
// a quote ends the literal. The page's functions exist only after it has loaded, while reports may
// come earlier, and `status_relay` pauses before it forwards the first one.
std::string_view progress_page() { return kPage; }

}  // namespace jov_desktop::update
