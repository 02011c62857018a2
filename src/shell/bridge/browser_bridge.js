// The page's API to the back end in the browser edition (filled in with the panel server).
