console.log("名前");
