document.addEventListener("DOMContentLoaded", () => console.log("ostrax web 1.0.0"));
